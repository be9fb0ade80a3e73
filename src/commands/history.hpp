#pragma once
// Bodies of the history and tag commands. Each opens a connection of its own
// to the history database of the data directory for its one call and closes
// it on return; failures are display texts (UserErrors for paste_clip).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/shared_kit/user_error.hpp"
#include "platform/app.hpp"
#include "src/db.hpp"

namespace commands {

template <typename T>
using Text = std::expected<T, std::string>;

inline constexpr std::uint32_t kDefaultListLimit = 50;
inline constexpr std::uint32_t kDefaultSearchLimit = 20;

// Pinned first, then newest first; 50 when no limit is given.
Text<std::vector<db::ClipDto>> get_clips(platform::App& app, std::optional<std::uint32_t> limit);
// The query as given, of every clip type; 20 when no limit is given.
Text<std::vector<db::ClipDto>> search_clips_cmd(platform::App& app, const std::string& query,
                                                std::optional<std::uint32_t> limit);
Text<std::int64_t> get_clip_count(platform::App& app);
// How the history database can be used, for the main window's notice:
// {"state", "path", "detail"} with the state "ready", "read_only" (its entries
// are read, new copies cannot be stored) or "unusable" (it cannot be opened or
// read; the detail is the failure's text). Each new finding is logged once.
Text<nlohmann::ordered_json> get_history_state(platform::App& app);
// Null when no entry has the id.
Text<std::optional<db::ClipDetail>> get_clip_detail(platform::App& app, std::int64_t id);
Text<std::size_t> toggle_pin(platform::App& app, std::int64_t id, bool pinned);
// The entry and its tag links; once its row is gone, its image and thumbnail
// files too. Answers the rows deleted from `clips`.
Text<std::size_t> delete_clip(platform::App& app, std::int64_t id);
// Every entry, pinned ones included, then every file of the folder "images".
Text<std::size_t> clear_history(platform::App& app);
// The texts of the entries of `ids`, in that order, joined by line feeds and
// put on the clipboard as plain text. Fails, leaving the clipboard alone,
// when no id has an entry.
Text<std::string> copy_selected(platform::App& app, const std::vector<std::int64_t>& ids);
// Pastes the entry into the application in front: "text" as plain text,
// "image" as the image, anything else as recorded.
std::expected<bool, UserError> paste_clip(platform::App& app, std::int64_t id,
                                          const std::string& mode);
Text<std::size_t> export_texts(platform::App& app, const std::string& path);
Text<db::Stats> get_stats(platform::App& app);

Text<std::vector<db::Tag>> list_tags(platform::App& app);
// Clip id (decimal text) -> its tag ids.
Text<nlohmann::ordered_json> get_tag_map(platform::App& app);
// The name trimmed of white space; null when a tag of that name exists.
Text<std::optional<std::int64_t>> create_tag(platform::App& app, const std::string& name);
// False when another tag has the trimmed name.
Text<bool> rename_tag(platform::App& app, std::int64_t id, const std::string& name);
Text<std::size_t> delete_tag(platform::App& app, std::int64_t id);
// Colours are palette indexes 0 to 7; others are refused before the store is opened.
Text<std::size_t> set_tag_color(platform::App& app, std::int64_t id, std::int64_t color);
// Replaces the clip's tag links by `tag_ids`.
Text<void> set_clip_tags(platform::App& app, std::int64_t clip_id,
                         const std::vector<std::int64_t>& tag_ids);

}  // namespace commands
