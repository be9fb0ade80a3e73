// Model actions against a loopback model service: the request each action
// sends, the answer stored as a new entry, and the failures answered as
// coded user errors, with the key kept out of every answer, log and file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "src/ai.hpp"
#include "src/model_key.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/db_test_support.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using ::testing::HasSubstr;
using Params = std::vector<std::pair<std::string, std::string>>;

// A distinctive key, so that a search of answers, logs and files for this exact text finds only
// real leaks.
const std::string kKey = "sk-ai-test-key-7c41d9";

// Builds a chat-completions body, {"choices":[{"message":{"content":...}}]}; the run takes
// `content` as the answer.
std::string openai_answer(std::string_view content) {
  return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The whole file as raw bytes, so the key check can scan database files whatever they hold.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AiRun : public ::testing::Test {
 public:
  // Both spellings are set because tools read either one; this keeps loopback requests away from
  // any proxy named in the environment.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
  }

  // The log position is taken first, so `log_text` sees only lines written by this test.
  void SetUp() override {
    log_from = sync_test::LogCapture::get().position();
    app.data_dir = tmp.path() / "com.tavrin.app";
    conn = db_test::open_db(*app.data_dir);
    // The store is installed before the key is written, so the key lands in this test's fake
    // keychain.
    platform::fake::install_secret_store(keychain);
    ASSERT_TRUE(keychain->set_secret(model_key::kService, model_key::kAccount, kKey));
    set("ai_base_url", server.base_url());
    set("ai_model", "test-model");
  }
  // Uninstalling the store keeps this test's keychain from reaching the next test.
  void TearDown() override { platform::fake::install_secret_store(nullptr); }

  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db::set_setting(conn, key, value).has_value());
  }
  std::int64_t add_text(const std::string& text, std::string type = "text") {
    return db_test::insert_row(conn, {.type = std::move(type), .text = text, .created_at = 1000});
  }
  std::int64_t count() { return db::count_clips(conn).value(); }
  std::vector<HttpRequest> requests() { return server.requests(); }
  nlohmann::json last_body() { return nlohmann::json::parse(requests().back().body); }

  // Every outcome is appended to `answers`, a success as the clip's JSON and a failure as its
  // command-error JSON, so the secrets test can search exactly what a caller would see.
  std::expected<db::ClipDto, UserError> run(std::int64_t id, std::string_view action,
                                            std::optional<std::string_view> custom = {}) {
    model_kit::CallOpts opts = ai::call_opts();
    // Generous: a 9 MiB answer from the loopback server takes seconds on a busy machine.
    opts.timeout = 30s;
    auto result = ai::ai_run(app, id, action, custom, opts);
    answers +=
        result ? nlohmann::ordered_json(*result).dump() : result.error().to_command_error().dump();
    return result;
  }

  std::string log_text() { return sync_test::LogCapture::get().settled_text(log_from); }

  // Members are destroyed in reverse order, so the server stops before `respond` goes away and
  // `conn` closes before the temporary folder is removed.
  test_support::TempDir tmp;
  platform::fake::FakeApp app;
  db::Connection conn;
  std::shared_ptr<platform::fake::FakeSecretStore> keychain =
      std::make_shared<platform::fake::FakeSecretStore>();
  // The padding checks that the stored answer is trimmed: "  the answer \n" becomes "the answer".
  std::function<HttpResponse(const HttpRequest&)> respond = [](const HttpRequest&) {
    return HttpResponse{200, {}, openai_answer("  the answer \n")};
  };
  // The server calls through `respond`, so a test can change the service's reply between runs.
  HttpServer server{[this](const HttpRequest& r) { return respond(r); }};
  std::string answers;  // every answer of this test, for the secrets check
  std::size_t log_from = 0;
};

struct PromptCase {
  std::string action;
  std::optional<std::string> custom;
  // nullopt means the lang setting row is deleted, not set to an empty value.
  std::optional<std::string> lang;
  std::string system;
  std::string user;
};

TEST_F(AiRun, EachActionSendsItsPromptAndStoresTheAnswerAsANewEntry) {
  const std::string text = "  Source text\n";
  // The expected prompts show that polish ignores the custom text, that summarize is English when
  // lang is absent but Simplified Chinese for "en-US", and that custom trims the instruction and
  // puts it before the untrimmed text.
  const std::vector<PromptCase> cases{
      {"polish", "ignored", "de",
       "You are a writing assistant. Rewrite the user's text to be clearer and more polished, "
       "keeping the original language and meaning. Output only the rewritten text.",
       text},
      {"translate", std::nullopt, "en",
       "You are a precise translator. If the input is Chinese, translate it to English; otherwise "
       "translate it to Simplified Chinese. Output only the translation, no explanations.",
       text},
      {"summarize", std::nullopt, std::nullopt,
       "You are a concise assistant. Summarize the user's text in 1-3 sentences in English. "
       "Output only the summary.",
       text},
      {"summarize", std::nullopt, "en-US",
       "You are a concise assistant. Summarize the user's text in 1-3 sentences in Simplified "
       "Chinese. Output only the summary.",
       text},
      {"custom", "  make it a haiku \t", "EN",
       "You are a helpful assistant. Follow the user's instruction applied to the given text, and "
       "reply in Simplified Chinese unless the instruction says otherwise. Output only the result.",
       "Instruction: make it a haiku\n\nText:\n" + text},
  };
  // One source entry serves every case; each run adds exactly one new entry, so the count grows by
  // one per case.
  const std::int64_t source = add_text(text);
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.action + " lang=" + c.lang.value_or("<missing>"));
    if (c.lang)
      set("lang", *c.lang);
    else
      ASSERT_TRUE(conn.execute_batch("DELETE FROM settings WHERE key = 'lang';"));
    const std::int64_t before = count();

    const auto clip = run(source, c.action, c.custom);
    ASSERT_TRUE(clip.has_value()) << clip.error().to_json().dump();

    const HttpRequest request = requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tavrin/0.3");
    // EXPECT_TRUE, unlike EXPECT_EQ, does not print the compared values on failure, so the key
    // never reaches test output.
    EXPECT_TRUE(request.header("Authorization") == "Bearer " + kKey);
    const auto body = last_body();
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["messages"][0]["content"], c.system);
    EXPECT_EQ(body["messages"][1]["content"], c.user);

    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(clip->clip_type, "text");
    EXPECT_EQ(clip->preview, "the answer");
    EXPECT_EQ(clip->source_app, "Tavrin AI");
    EXPECT_FALSE(clip->pinned);
    const auto stored = db::fetch_clip_detail(conn, clip->id).value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text, "the answer");
    EXPECT_EQ(stored->source_title, "");
    EXPECT_EQ(stored->html, std::nullopt);
    EXPECT_EQ(stored->image_path, std::nullopt);
    EXPECT_EQ(stored->created_at, clip->created_at);
  }
  // This log line comes from the last case, custom: src_chars=14 is the length of "  Source
  // text\n" (2 + 11 + 1), and out_chars=10 is the length of the trimmed answer "the answer".
  EXPECT_THAT(log_text(), HasSubstr("ai_run ok: action=custom, src_chars=14, out_chars=10"));
}

TEST_F(AiRun, OnlyTheExactWordAnthropicSelectsTheMessagesProtocol) {
  // The reply depends on the path, so the stored preview shows which endpoint each protocol value
  // reached.
  respond = [](const HttpRequest& r) {
    if (r.target.ends_with("/messages"))
      return HttpResponse{200, {}, R"({"content":[{"type":"text","text":"from messages"}]})"};
    return HttpResponse{200, {}, openai_answer("from chat")};
  };
  const std::int64_t source = add_text("x");
  // Only the exact lowercase word picks the messages endpoint; a capital letter or a leading blank
  // falls back to chat.
  for (const auto& [protocol, answer] :
       std::vector<std::pair<std::string, std::string>>{{"anthropic", "from messages"},
                                                        {"Anthropic", "from chat"},
                                                        {" anthropic", "from chat"}}) {
    set("ai_protocol", protocol);
    const auto clip = run(source, "polish");
    ASSERT_TRUE(clip.has_value()) << protocol;
    EXPECT_EQ(clip->preview, answer) << protocol;
  }
  // The first request was made with "anthropic"; it carries the key in x-api-key, not in
  // Authorization.
  EXPECT_TRUE(requests().front().header("x-api-key") == kKey);
}

TEST_F(AiRun, AnImageEntrySendsItsPlaceholderText) {
  // An image entry stores its placeholder as text, and that text is sent unchanged as the user
  // message.
  const std::int64_t image = add_text("[图片 64x48]", "image");
  ASSERT_TRUE(run(image, "translate").has_value());
  EXPECT_EQ(last_body()["messages"][1]["content"], "[图片 64x48]");
}

TEST_F(AiRun, AnAnswerEqualToAnEntryIsStillStored) {
  add_text("the answer");
  const std::int64_t source = add_text("src");
  ASSERT_TRUE(run(source, "polish").has_value());
  // Two entries plus the answer: an answer equal to an existing entry's text is not merged with
  // it.
  EXPECT_EQ(count(), 3);
}

struct FailureCase {
  std::string name;
  std::function<void(AiRun&)> arrange;
  std::string action = "polish";
  std::optional<std::string> custom;
  bool existing_entry = true;
  // The expected error code, which is compared exactly.
  std::string code;
  std::string detail;  // exact when it does not end in "..."
  Params params;
  // Whether the failing run should send one request to the loopback server.
  bool asks_the_service = false;
};

TEST_F(AiRun, FailuresAnswerCodedUserErrorsAndStoreNothing) {
  // The first two cases remove the data directory and still get the action or instruction error,
  // so those checks run before the store is opened. The no-key case with a missing entry shows the
  // key is checked before the entry is looked up.
  const std::vector<FailureCase> cases{
      {"unknown action, before the store", [](AiRun& t) { t.app.data_dir.reset(); }, "Polish",
       std::nullopt, false, "ai.unknown_action", "未知 AI 动作"},
      {"blank instruction, before the store", [](AiRun& t) { t.app.data_dir.reset(); }, "custom",
       " \t ", true, "ai.missing_instruction", "缺少自定义指令"},
      {"missing instruction", [](AiRun&) {}, "custom", std::nullopt, true, "ai.missing_instruction",
       "缺少自定义指令"},
      {"no data directory", [](AiRun& t) { t.app.data_dir.reset(); }, "polish", std::nullopt, true,
       "internal", "no home directory"},
      {"no key, missing entry",
       [](AiRun& t) {
         // .value() makes the test fail at once if the delete does not succeed.
         t.keychain->delete_secret(model_key::kService, model_key::kAccount).value();
       },
       "polish", std::nullopt, false, "ai.missing_key", "未配置 API Key(设置 → AI)"},
      {"locked keychain", [](AiRun& t) { t.keychain->fail_with("locked"); }, "polish", std::nullopt,
       true, "ai.missing_key", "未配置 API Key(设置 → AI)"},
      {"no model", [](AiRun& t) { t.set("ai_model", "  "); }, "polish", std::nullopt, true,
       "ai.missing_model", "未配置模型名(设置 → AI)"},
      {"missing entry", [](AiRun&) {}, "polish", std::nullopt, false, "clip.not_found",
       "条目不存在"},
      {"service error",
       [](AiRun& t) {
         t.respond = [](const HttpRequest&) {
           return HttpResponse{500, {}, R"({"error":{"message":"model overloaded"}})"};
         };
       },
       "summarize",
       std::nullopt,
       true,
       "ai.http_error",
       "AI 服务错误 HTTP 500 Internal Server Error model overloaded",
       {{"status", "500 Internal Server Error"}, {"msg", "model overloaded"}},
       true},
      {"key echoed by the service",
       [](AiRun& t) {
         t.respond = [](const HttpRequest&) {
           // The service echoes the key back; the expected detail and msg hold "[redacted]" in its
           // place.
           return HttpResponse{401, {}, R"({"error":{"message":"bad key )" + kKey + R"("}})"};
         };
       },
       "polish",
       std::nullopt,
       true,
       "ai.http_error",
       "AI 服务错误 HTTP 401 Unauthorized bad key [redacted]",
       {{"status", "401 Unauthorized"}, {"msg", "bad key [redacted]"}},
       true},
      {"answer beyond the size bound",
       [](AiRun& t) {
         t.respond = [](const HttpRequest&) {
           // 9 << 20 is 9 MiB of content, more than the 8 MiB bound, so reading fails before the
           // answer is parsed.
           return HttpResponse{200, {}, openai_answer(std::string(9 << 20, 'a'))};
         };
       },
       "polish",
       std::nullopt,
       true,
       "ai.read_failed",
       "AI 响应读取失败(HTTP 200 OK):the answer is larger than 8 MiB",
       {{"status", "200 OK"}, {"msg", "the answer is larger than 8 MiB"}},
       true},
      {"empty answer",
       [](AiRun& t) {
         t.respond = [](const HttpRequest&) {
           // An answer of only blanks and line breaks trims to nothing and counts as empty.
           return HttpResponse{200, {}, openai_answer(" \n ")};
         };
       },
       "polish",
       std::nullopt,
       true,
       "ai.empty_response",
       "AI 返回空内容",
       {},
       true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto& data_dir = app.data_dir;
    // A copy of the directory, so that cases which reset it can have it restored afterwards.
    const auto saved_dir = data_dir;
    const std::size_t asked = requests().size();
    // With existing_entry false, 987654 is an id this test never inserts, so the lookup finds no
    // row.
    const std::int64_t id = c.existing_entry ? add_text("some text") : 987654;
    const std::int64_t before = count();
    // Arrange runs after the entry is added and counted through the open `conn`, so a case that
    // drops the data directory still has its row.
    c.arrange(*this);

    const auto result = run(id, c.action, c.custom);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().detail, c.detail);
    EXPECT_EQ(result.error().params, c.params);
    // Only the cases that get past every local check reach the server, each with exactly one
    // request.
    EXPECT_EQ(requests().size(), asked + (c.asks_the_service ? 1 : 0));
    EXPECT_EQ(count(), before);

    // Back to a working set-up for the next case.
    data_dir = saved_dir;
    keychain->fail_with(std::nullopt);
    (void)keychain->set_secret(model_key::kService, model_key::kAccount, kKey);
    set("ai_model", "test-model");
    respond = [](const HttpRequest&) { return HttpResponse{200, {}, openai_answer("ok")}; };
  }
  const std::string log = log_text();
  // The URL is the base URL followed directly by "v1/chat/completions", so the base URL ends with
  // a slash.
  EXPECT_THAT(log, HasSubstr("ai_run failed: action=summarize, protocol=openai, url=" +
                             server.base_url() + "v1/chat/completions, err=AI 服务错误 HTTP 500"));
  // The missing-instruction case for custom fails before any service call and leaves no log line.
  EXPECT_EQ(log.find("ai_run failed: action=custom"), std::string::npos)
      << "only the service call logs a failure";
}

// A body that is not JSON reaches the log and the page as the same line of
// text: its NUL and ill-formed bytes replaced, its line breaks blanks.
TEST_F(AiRun, BodyThatIsNotJsonReachesLogAndPageAsOnePrintableLine) {
  respond = [](const HttpRequest&) {
    // The length 14 is given explicitly because of the embedded NUL: "<html>" (6), newline, NUL,
    // 0xFF and ESC (1 each) and "[31m" (4).
    return HttpResponse{200, {}, std::string("<html>\n\0\xff\x1b[31m", 14) + std::string(500, 'x')};
  };
  const auto result = run(add_text("x"), "polish", std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ai.not_json");
  // The line break becomes a blank and NUL, 0xFF and ESC each become U+FFFD; 14 leading characters
  // plus 106 x give an excerpt of 120 characters.
  const std::string excerpt = "<html> \uFFFD\uFFFD\uFFFD[31m" + std::string(106, 'x');
  const std::string log = log_text();
  const auto at = log.find("ai_run failed: action=polish");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out the one failure line, from its start to the next line break.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_THAT(line, testing::EndsWith("err=" + result.error().detail));
  EXPECT_THAT(result.error().detail, testing::EndsWith("响应开头:" + excerpt));
  EXPECT_EQ(result.error().params, (std::vector<std::pair<std::string, std::string>>{
                                       {"status", "200 OK"}, {"msg", excerpt}}));
  EXPECT_EQ(log.find('\0'), std::string::npos);
}

TEST_F(AiRun, ServiceThatNeverAnswersTimesOut) {
  // A server that never answers, kept alive until the test ends so the request can only end by the
  // 300 ms timeout.
  const auto silent = HttpServer::silent();
  set("ai_base_url", silent->base_url());
  model_kit::CallOpts opts = ai::call_opts();
  opts.timeout = 300ms;
  const auto result = ai::ai_run(app, add_text("x"), "polish", std::nullopt, opts);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ai.request_failed");
  ASSERT_EQ(result.error().params.size(), 1u);
  EXPECT_EQ(result.error().params[0].first, "msg");
  // Only the source entry: a timed-out run stores nothing.
  EXPECT_EQ(count(), 1);
}

TEST_F(AiRun, PruningAfterTheInsertRemovesTheFilesOfPrunedEntries) {
  const auto image = tmp.path() / "old.png";
  const auto thumb = tmp.path() / "old_thumb.png";
  std::ofstream(image) << "png";
  std::ofstream(thumb) << "png";
  // The oldest entry (created_at 10), with two files on disk that pruning must delete.
  db_test::insert_row(conn, {.type = "image",
                             .text = "[图片 1x1]",
                             .created_at = 10,
                             .image_path = image.string(),
                             .thumb_path = thumb.string()});
  const std::int64_t source = add_text("src");
  set("max_clips", "2");
  ASSERT_TRUE(run(source, "polish").has_value());
  // Three entries after the insert, pruned to the limit of 2; the image entry is the one removed,
  // and its files go with it.
  EXPECT_EQ(count(), 2);
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_FALSE(std::filesystem::exists(thumb));

  set("max_clips", "0");
  // With a limit of 0 the write step fails, and the run answers ai.write_failed with no params.
  const auto gone = run(source, "polish");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), UserError::make("ai.write_failed", "AI 结果写入失败"));
}

// The key is taken out of the keychain and left only in the ai_api_key setting row.
TEST_F(AiRun, LegacyKeyRowIsUsedAndMovedIntoTheKeychain) {
  ASSERT_TRUE(keychain->delete_secret(model_key::kService, model_key::kAccount));
  set("ai_api_key", kKey);
  ASSERT_TRUE(run(add_text("x"), "polish").has_value());
  EXPECT_TRUE(requests().back().header("Authorization") == "Bearer " + kKey);
  EXPECT_TRUE(keychain->get_secret(model_key::kService, model_key::kAccount).value() == kKey);
  // After the run the key sits in the keychain alone; the setting row is gone.
  EXPECT_EQ(db::get_setting_str(conn, "ai_api_key"), std::nullopt);
}

TEST_F(AiRun, TheKeyIsInNoAnswerLogOrDatabaseFile) {
  respond = [](const HttpRequest& r) {
    // Requests whose body holds "echo" get a 403 that quotes the key: the polish of "please echo"
    // and the custom "echo it". The translate of "plain" succeeds.
    if (r.body.find("echo") != std::string::npos)
      return HttpResponse{403, {}, R"({"error":{"message":"key )" + kKey + R"( refused"}})"};
    return HttpResponse{200, {}, openai_answer("fine")};
  };
  set("ai_api_key", kKey);  // older data
  const std::int64_t source = add_text("please echo");
  (void)run(source, "polish");
  (void)run(add_text("plain"), "translate");
  (void)run(source, "custom", "echo it");
  // Replacing the connection closes the database, so its files on disk are complete before they
  // are read.
  conn = db::Connection();  // flush and close before reading the files
  std::string files;
  for (const auto& entry : std::filesystem::directory_iterator(*app.data_dir))
    if (entry.is_regular_file()) files += read_bytes(entry.path());
  // Guards against a vacuous pass: at least one file was actually scanned.
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(files.find(kKey), std::string::npos) << "the key is in the database files";
  EXPECT_EQ(answers.find(kKey), std::string::npos) << "the key is in an answer";
  EXPECT_EQ(log_text().find(kKey), std::string::npos) << "the key is in the log";
}

}  // namespace
