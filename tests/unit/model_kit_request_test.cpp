// Settings, endpoint addresses and request bodies of the model-service client.
#include <gtest/gtest.h>

#include <string>

#include "kit/model_kit/model_kit.hpp"

namespace {

using namespace model_kit;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(ModelKitConfig, NormalizeTrimsUnicodeSpaceAndFillsTheDefaultBase) {
  LlmConfig c{" \xE3\x80\x80https://gw.example.com/v1/ \n", "\t sk-abc \xC2\xA0", " gpt-x\r\n",
              true};
  c.normalize();
  EXPECT_EQ(c.base_url, "https://gw.example.com/v1/");
  EXPECT_EQ(c.model, "gpt-x");
  EXPECT_TRUE(c.api_key == "sk-abc");
  EXPECT_TRUE(c.is_anthropic);
}

TEST(ModelKitConfig, EmptyOrBlankBaseGivesTheOpenAiRootInBothProtocols) {
  const struct {
    std::string base;
    bool anthropic;
    const char* endpoint;
  } cases[] = {
      {"", false, "https://api.openai.com/v1/chat/completions"},
      {"", true, "https://api.openai.com/v1/messages"},
      {" \t\xE3\x80\x80", false, "https://api.openai.com/v1/chat/completions"},
      {"\n", true, "https://api.openai.com/v1/messages"},
  };
  for (const auto& c : cases) {
    LlmConfig config{c.base, "k", "m", c.anthropic};
    config.normalize();
    EXPECT_EQ(config.base_url, "https://api.openai.com/v1");
    EXPECT_EQ(config.endpoint(), c.endpoint) << "base '" << c.base << "'";
  }
}

TEST(ModelKitConfig, ValidateChecksTheKeyBeforeTheModel) {
  const struct {
    const char* key;
    const char* model;
    std::string_view code;  // empty: valid
    const char* message;
  } cases[] = {
      {"", "", codes::missing_key, "未配置 API Key(设置 → AI)"},
      {"", "gpt-x", codes::missing_key, "未配置 API Key(设置 → AI)"},
      {"sk-1", "", codes::missing_model, "未配置模型名(设置 → AI)"},
      {"sk-1", "gpt-x", "", ""},
  };
  for (const auto& c : cases) {
    const auto result = LlmConfig{"https://x.example", c.key, c.model, false}.validate();
    if (c.code.empty()) {
      EXPECT_TRUE(result.has_value()) << c.model;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.code;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().display(), c.message);
    EXPECT_FALSE(result.error().http_status.has_value());
    EXPECT_FALSE(result.error().service_message.has_value());
  }
}

TEST(ModelKitEndpoint, HostOnlyGetsV1AndAnyPathGetsTheSuffixDirectly) {
  const struct {
    const char* base;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"https://api.example.com", "chat/completions",
       "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com///", "chat/completions",
       "https://api.example.com/v1/chat/completions"},
      {"http://127.0.0.1:8080", "messages", "http://127.0.0.1:8080/v1/messages"},
      {"https://api.example.com/v1", "chat/completions",
       "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/", "messages", "https://api.example.com/v1/messages"},
      {"https://gw.example.com/openai/compat", "chat/completions",
       "https://gw.example.com/openai/compat/chat/completions"},
      {"https://api.example.com/v1/chat/completions", "chat/completions",
       "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions//", "chat/completions",
       "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/messages", "messages", "https://api.example.com/v1/messages"},
      // The suffix counts only after a "/".
      {"https://api.example.com/xchat/completions", "chat/completions",
       "https://api.example.com/xchat/completions/chat/completions"},
      {"https://api.example.com/v1/chat/completions", "messages",
       "https://api.example.com/v1/chat/completions/messages"},
      // Without "://" the whole text is the host part.
      {"api.example.com/v1", "chat/completions", "api.example.com/v1/chat/completions"},
      {"api.example.com", "chat/completions", "api.example.com/v1/chat/completions"},
      // The host part ends at a second "://".
      {"http://a://b/c", "chat/completions", "http://a://b/c/v1/chat/completions"},
      {"", "chat/completions", "/v1/chat/completions"},
      {"///", "messages", "/v1/messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_url(c.base, c.suffix), c.expected) << c.base << " + " << c.suffix;
  }
}

TEST(ModelKitOptions, DefaultsAreThoseTheServicesExpect) {
  const CallOpts opts;
  EXPECT_EQ(opts.temperature, 0.3);
  EXPECT_EQ(opts.user_agent, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  EXPECT_EQ(opts.user_agent.size(), 41u);
  EXPECT_EQ(opts.timeout, std::chrono::seconds(60));
  EXPECT_FALSE(opts.connect_timeout.has_value());
  EXPECT_EQ(opts.max_tokens, 2000u);
}

TEST(ModelKitRequest, OpenAiStyleWithDefaultOptions) {
  const LlmConfig config{"https://api.openai.com/v1", "sk-test-1", "gpt-4o-mini", false};
  const ChatRequest req = build_request(config, "You are terse.", "Hi \"there\"\n中文\t/", {});
  EXPECT_EQ(req.url, "https://api.openai.com/v1/chat/completions");
  EXPECT_TRUE((req.headers ==
               Headers{{"Authorization", "Bearer sk-test-1"}, {"Accept", "application/json"}}))
      << "headers differ from Authorization, Accept";
  EXPECT_EQ(req.body_text(), R"({"messages":[{"content":"You are terse.","role":"system"},)"
                             R"({"content":"Hi \"there\"\n中文\t/","role":"user"}],)"
                             R"("model":"gpt-4o-mini","temperature":0.3})");
}

TEST(ModelKitRequest, AnthropicStyleWithDefaultOptions) {
  const LlmConfig config{"https://api.anthropic.com", "sk-ant-1", "claude-x", true};
  const ChatRequest req = build_request(config, "You are terse.", "Hi", {});
  EXPECT_EQ(req.url, "https://api.anthropic.com/v1/messages");
  EXPECT_TRUE((req.headers == Headers{{"x-api-key", "sk-ant-1"},
                                      {"anthropic-version", "2023-06-01"},
                                      {"Accept", "application/json"}}))
      << "headers differ from x-api-key, anthropic-version, Accept";
  EXPECT_EQ(req.body_text(), R"({"max_tokens":2000,"messages":[{"content":"Hi","role":"user"}],)"
                             R"("model":"claude-x","system":"You are terse.","temperature":0.3})");
}

TEST(ModelKitRequest, OptionsShapeTheBody) {
  CallOpts no_temperature;
  no_temperature.temperature.reset();
  CallOpts custom;
  custom.temperature = 0.75;
  custom.max_tokens = 64;
  const struct {
    bool anthropic;
    CallOpts opts;
    const char* body;
  } cases[] = {
      {false, no_temperature,
       R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m"})"},
      {true, no_temperature,
       R"({"max_tokens":2000,"messages":[{"content":"u","role":"user"}],"model":"m","system":"s"})"},
      {false, custom,
       R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m","temperature":0.75})"},
      {true, custom,
       R"({"max_tokens":64,"messages":[{"content":"u","role":"user"}],"model":"m","system":"s","temperature":0.75})"},
  };
  for (const auto& c : cases) {
    const LlmConfig config{"http://h", "k", "m", c.anthropic};
    EXPECT_EQ(build_request(config, "s", "u", c.opts).body_text(), c.body);
  }
}

TEST(ModelKitRequest, IllFormedUtf8InTheTextIsReplacedNotFatal) {
  const LlmConfig config{"http://h", "k", "m", true};
  const ChatRequest req = build_request(config, "s\xC3",
                                        "a\xFF"
                                        "b",
                                        {});
  EXPECT_EQ(req.body_text(),
            "{\"max_tokens\":2000,\"messages\":[{\"content\":\"a\xEF\xBF\xBD"
            "b\",\"role\":\"user\"}],"
            "\"model\":\"m\",\"system\":\"s\xEF\xBF\xBD\",\"temperature\":0.3}");
}

}  // namespace
