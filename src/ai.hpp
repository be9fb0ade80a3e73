#pragma once
// Model actions: one history entry rewritten, translated, summarised or
// transformed by a custom instruction through the configured model service;
// the answer is stored as a new text entry of the source "Tavrin AI".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/model_kit/model_kit.hpp"
#include "kit/shared_kit/user_error.hpp"
#include "platform/app.hpp"
#include "src/db.hpp"

namespace ai {

// The options of every action: the kit's defaults with this product's token
// after the default user agent.
model_kit::CallOpts call_opts();

// Runs the action ("polish", "translate", "summarize" or "custom" with its
// instruction) on entry `id` and answers the new entry. Blocks until the
// service answered (at most the options' time-out); run it on a worker thread.
std::expected<db::ClipDto, UserError> ai_run(platform::App& app, std::int64_t id,
                                             std::string_view action,
                                             std::optional<std::string_view> custom,
                                             const model_kit::CallOpts& opts = call_opts());

// The service settings and the key, normalised and checked.
std::expected<model_kit::LlmConfig, UserError> read_config(db::Connection& conn);

// (system prompt, user text) of the action; `lang` is the language setting.
std::expected<std::pair<std::string, std::string>, UserError> build_prompt(
    std::string_view action, std::string_view text, std::string_view lang,
    std::optional<std::string_view> custom);

// The user-facing form of a kit failure: its code and message, with the
// params "status" and "msg" where the failure carries them.
UserError ue(const model_kit::KitError& error);

}  // namespace ai
