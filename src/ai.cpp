/*
 * Runs one model action on a stored history entry and stores the answer as a new entry. ai_run
 * rejects an unknown action or a blank custom instruction before any store access. It then reads
 * the service settings, the entry text and the language on a connection that closes before the
 * service is called, and builds the prompt pair. It calls model_kit::chat and opens a second
 * connection only to insert the answer, prune the history and read the new entry back. ue is the
 * single path by which kit failures become user-facing errors.
 */
#include "src/ai.hpp"

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/text.hpp"
#include "kit/shared_kit/try.hpp"
#include "src/app_store.hpp"
#include "src/model_key.hpp"
#include "src/storage.hpp"

namespace ai {
namespace {

const logging::Target log{"tavrin_app::ai"};

constexpr std::string_view kSourceApp = "Tavrin AI";

UserError unknown_action() {
  return UserError::make("ai.unknown_action", "未知 AI 动作");
}

UserError missing_instruction() {
  return UserError::make("ai.missing_instruction", "缺少自定义指令");
}

// Must list the same four actions that build_prompt handles; a fifth action added to only one of
// them passes this check but fails later, after the store was opened.
bool is_action(std::string_view action) {
  return action == "polish" || action == "translate" || action == "summarize" || action == "custom";
}

// Absent or all-blank instructions count as missing; otherwise the answer is a trimmed view into
// the caller's string, e.g. "  shorten  " gives "shorten".
std::optional<std::string_view> instruction_of(std::optional<std::string_view> custom) {
  if (!custom || text::is_blank(*custom)) return std::nullopt;
  return text::trim(*custom);
}

// The store's text failure becomes a UserError here, so callers can TRY it alongside the other
// steps.
std::expected<db::Connection, UserError> open_history(platform::App& app) {
  return errors::with_error<UserError>(app_store::open(app));
}

// What the action needs from the store; read on a connection that is closed
// again before the service is asked.
struct Source {
  model_kit::LlmConfig config;
  std::string text;
  std::string lang;
};

// The connection is local, so it is closed when this returns and no connection is held during the
// slow service call. Settings are read before the entry, so a bad configuration is reported even
// for a missing id. An unset "lang" counts as "en".
std::expected<Source, UserError> read_source(platform::App& app, std::int64_t id) {
  auto conn = TRY(open_history(app));
  auto config = TRY(read_config(conn));
  auto clip = TRY(db::fetch_clip_detail(conn, id));
  if (!clip) return std::unexpected(UserError::make("clip.not_found", "条目不存在"));
  return Source{std::move(config), std::move(clip->text),
                db::get_setting_str(conn, "lang").value_or("en")};
}

// Opens a fresh connection after the call rather than keeping the first one open.
std::expected<db::ClipDto, UserError> store_answer(platform::App& app, const std::string& answer) {
  auto conn = TRY(open_history(app));
  const std::int64_t id =
      TRY(db::insert_clip(conn, {.clip_type = "text", .text = answer, .source_app = kSourceApp}));
  // A failed prune does not change the answer.
  if (auto pruned = db::prune_excess(conn, db::get_setting_i64(conn, "max_clips", 500)))
    storage::remove_pruned_files(pruned->deleted, pruned->paths);
  // The entry is read back so the answer carries the store's own id, time and pin state; if it
  // cannot be found after the insert and prune, the action reports ai.write_failed.
  const auto clip = TRY(db::fetch_clip_detail(conn, id));
  if (!clip) return std::unexpected(UserError::make("ai.write_failed", "AI 结果写入失败"));
  const db::ClipDetail& detail = *clip;
  // The DTO carries only a preview of the answer, not the full text.
  return db::ClipDto{detail.id,         detail.clip_type,  db::preview_of(detail.text),
                     detail.source_app, detail.created_at, detail.pinned};
}

}  // namespace

model_kit::CallOpts call_opts() {
  model_kit::CallOpts opts;
  opts.user_agent = fmt::format("{} Tavrin/0.3", model_kit::kDefaultUserAgent);
  return opts;
}

// Unset settings become empty strings, and only the exact setting "anthropic" selects that
// protocol; anything else, including no setting, is logged as openai. normalize runs first so
// validate checks the normalized values.
std::expected<model_kit::LlmConfig, UserError> read_config(db::Connection& conn) {
  model_kit::LlmConfig config;
  config.base_url = db::get_setting_str(conn, "ai_base_url").value_or("");
  config.model = db::get_setting_str(conn, "ai_model").value_or("");
  config.is_anthropic = db::get_setting_str(conn, "ai_protocol") == "anthropic";
  config.api_key = model_key::read(conn).value_or("");
  config.normalize();
  if (auto valid = config.validate(); !valid) return std::unexpected(ue(valid.error()));
  return config;
}

std::expected<std::pair<std::string, std::string>, UserError> build_prompt(
    std::string_view action, std::string_view text, std::string_view lang,
    std::optional<std::string_view> custom) {
  // Only "en" gives English; any other setting gives Simplified Chinese. Only summarize and custom
  // use this, since translate picks its direction from the input and polish keeps the input's
  // language.
  const std::string_view language = lang == "en" ? "English" : "Simplified Chinese";
  if (action == "polish") {
    return std::pair{std::string("You are a writing assistant. Rewrite the user's text to be "
                                 "clearer and more polished, keeping the original language and "
                                 "meaning. Output only the rewritten text."),
                     std::string(text)};
  }
  if (action == "translate") {
    return std::pair{std::string("You are a precise translator. If the input is Chinese, "
                                 "translate it to English; otherwise translate it to Simplified "
                                 "Chinese. Output only the translation, no explanations."),
                     std::string(text)};
  }
  if (action == "summarize") {
    return std::pair{fmt::format("You are a concise assistant. Summarize the user's text in 1-3 "
                                 "sentences in {}. Output only the summary.",
                                 language),
                     std::string(text)};
  }
  // The instruction is repeated here, so a direct caller with a blank one still gets
  // missing_instruction. For example, instruction "  shorten " and text "abc" give the user part
  // "Instruction: shorten\n\nText:\nabc".
  if (action == "custom") {
    const auto instruction = instruction_of(custom);
    if (!instruction) return std::unexpected(missing_instruction());
    return std::pair{fmt::format("You are a helpful assistant. Follow the user's instruction "
                                 "applied to the given text, and reply in {} unless the "
                                 "instruction says otherwise. Output only the result.",
                                 language),
                     fmt::format("Instruction: {}\n\nText:\n{}", *instruction, text)};
  }
  return std::unexpected(unknown_action());
}

// Code and message are always copied; "status" and "msg" are added only when the kit failure
// carries them.
UserError ue(const model_kit::KitError& error) {
  UserError user = UserError::make(std::string(error.code), error.message);
  if (error.http_status) user = std::move(user).with("status", *error.http_status);
  if (error.service_message) user = std::move(user).with("msg", *error.service_message);
  return user;
}

std::expected<db::ClipDto, UserError> ai_run(platform::App& app, std::int64_t id,
                                             std::string_view action,
                                             std::optional<std::string_view> custom,
                                             const model_kit::CallOpts& opts) {
  // Refused before the store is opened.
  if (!is_action(action)) return std::unexpected(unknown_action());
  // This duplicates the check in build_prompt so a request that must fail never opens the store.
  if (action == "custom" && !instruction_of(custom)) return std::unexpected(missing_instruction());

  auto source = TRY(read_source(app, id));
  auto prompt = TRY(build_prompt(action, source.text, source.lang, custom));

  // This blocks on the network while no store connection is open.
  auto answer = model_kit::chat(source.config, prompt.first, prompt.second, opts);
  if (!answer) {
    // The kit has already masked a key that the service echoed.
    log.warn(fmt::format("ai_run failed: action={}, protocol={}, url={}, err={}", action,
                         source.config.is_anthropic ? "anthropic" : "openai",
                         source.config.endpoint(),
                         text::one_printable_line(answer.error().message)));
    // The logged message is reduced to one printable line, while the caller still gets the full
    // message through ue.
    return std::unexpected(ue(answer.error()));
  }
  log.info(fmt::format("ai_run ok: action={}, src_chars={}, out_chars={}", action,
                       text::count_chars(source.text), text::count_chars(*answer)));
  // A store failure here is returned as the result even though the service already answered.
  return store_answer(app, *answer);
}

}  // namespace ai
