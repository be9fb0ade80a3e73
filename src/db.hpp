#pragma once
// The history store: the database file "tavrin_app.db" of the data directory
// with its entries, tags, settings and statistics. Every operation takes an
// open connection (from db::open) and runs without a transaction, statement
// by statement. Failures are values; nothing here throws.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/shared_kit/sqlite.hpp"

namespace db {

using Connection = sqlite::Connection;
using StorageError = sqlite::Error;
template <typename T>
using Result = std::expected<T, StorageError>;

// One entry as listed: the text is cut to a preview of 300 code points.
struct ClipDto {
  std::int64_t id = 0;
  std::string clip_type;
  std::string preview;
  std::string source_app;
  std::int64_t created_at = 0;
  bool pinned = false;
};

// One entry in full; file_paths is the stored JSON text, not parsed.
struct ClipDetail {
  std::int64_t id = 0;
  std::string clip_type;
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> image_path;
  std::optional<std::string> thumb_path;
  std::optional<std::string> file_paths;
  std::string source_app;
  std::string source_title;
  std::int64_t created_at = 0;
  bool pinned = false;
};

struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::int64_t color = 0;  // palette index 0 to 7
};

struct Stats {
  std::int64_t total = 0;
  std::int64_t day = 0;
  std::int64_t week = 0;
  std::vector<std::pair<std::string, std::int64_t>> top_apps;
  std::int64_t db_bytes = 0;
  std::int64_t images_bytes = 0;
};

// One entry of the day file that sync uploads.
struct DayRow {
  std::string clip_type;
  std::string text;
  std::string source_app;
  std::int64_t created_at = 0;
};

// What a prune deleted: the number of entries and the image and thumbnail
// paths of those entries (remove the files only when `deleted` > 0).
struct PruneResult {
  std::uint64_t deleted = 0;
  std::vector<std::string> paths;
};

// Entry id -> the ids of its tags, in the order the links were read.
using TagMap = std::map<std::int64_t, std::vector<std::int64_t>>;

// JSON forms, members in field order; absent optionals are null.
void to_json(nlohmann::ordered_json& j, const ClipDto& clip);
void to_json(nlohmann::ordered_json& j, const ClipDetail& clip);
void to_json(nlohmann::ordered_json& j, const Tag& tag);
void to_json(nlohmann::ordered_json& j, const Stats& stats);
// Key-sorted object: "createdAt", "sourceApp", "text", "type".
void to_json(nlohmann::json& j, const DayRow& row);
// Object keyed by the entry id as decimal text.
nlohmann::ordered_json tag_map_json(const TagMap& map);

// Milliseconds since the Unix epoch; 0 for a time before the epoch.
std::int64_t timestamp_ms(std::chrono::system_clock::time_point at);
std::int64_t now_ms();

// The first 300 code points of `text`.
std::string preview_of(std::string_view text);

// Opening and schema.
// The history database file of a data directory.
std::filesystem::path database_path(const std::filesystem::path& data_dir);
Result<Connection> open(const std::filesystem::path& data_dir);
Result<void> ensure_tags_color_column(Connection& conn);

// Settings.
std::optional<std::string> get_setting_str(Connection& conn, std::string_view key);
std::int64_t get_setting_i64(Connection& conn, std::string_view key, std::int64_t fallback);
Result<std::size_t> set_setting(Connection& conn, std::string_view key, std::string_view value);

// Entries.
// An entry to store; absent optionals are stored as NULL. The texts start
// empty, not null: a default string_view would bind NULL.
struct NewClip {
  std::string_view clip_type;
  std::string_view text = "";
  std::optional<std::string_view> html;
  std::optional<std::string_view> image_path;
  std::optional<std::string_view> thumb_path;
  std::optional<std::string_view> file_paths;
  std::string_view source_app = "";
  std::string_view source_title = "";
};
// An image entry must name its picture file; one without is refused.
Result<std::int64_t> insert_clip(Connection& conn, const NewClip& clip);
Result<std::vector<ClipDto>> fetch_clips(Connection& conn, std::uint32_t limit);
Result<std::vector<ClipDto>> search_clips(Connection& conn, std::string_view query,
                                          std::optional<std::string_view> clip_type,
                                          std::uint32_t limit);
Result<std::int64_t> count_clips(Connection& conn);
Result<std::optional<ClipDetail>> fetch_clip_detail(Connection& conn, std::int64_t id);
// The n-th newest (from 0) among the pinned or the unpinned entries.
Result<std::optional<ClipDetail>> fetch_nth(Connection& conn, std::int64_t n, bool pinned);
Result<std::vector<std::string>> get_texts_for_ids(Connection& conn,
                                                   std::span<const std::int64_t> ids);
Result<std::size_t> set_pinned(Connection& conn, std::int64_t id, bool pinned);
Result<std::size_t> clear_clips(Connection& conn);
// The check every write to a path the user chose passes first: the history
// database, SQLite's files beside it and every file in the images folder of
// `data_dir` are refused, by file identity, so a link or a relative path to
// them is refused too. Answers the path to write (links followed), or the
// failure text.
std::expected<std::filesystem::path, std::string> output_path(const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& path);
// Writes the plain-text export; the error is the failure's display text.
std::expected<std::size_t, std::string> export_all_texts(Connection& conn,
                                                         const std::filesystem::path& path);
// Entries created at or after `since_ms` (and before `until_ms` when given),
// oldest first. A failed query is an error, never an empty day.
Result<std::vector<DayRow>> clips_for_day(Connection& conn, std::int64_t since_ms,
                                          std::optional<std::int64_t> until_ms = std::nullopt);

// Pruning (pinned entries are never pruned).
Result<PruneResult> prune_excess(Connection& conn, std::int64_t max_unpinned);
Result<PruneResult> prune_expired(Connection& conn, std::int64_t days);
Result<std::vector<std::string>> collect_image_paths(Connection& conn, std::int64_t limit,
                                                     std::optional<std::int64_t> cutoff_ms);
// Every image and thumbnail path that an entry names, pinned or not; any row
// that cannot be read fails the call.
Result<std::vector<std::string>> image_paths_in_use(Connection& conn);
Result<void> purge_orphan_tag_links(Connection& conn);

// Tags.
Result<std::vector<Tag>> list_tags(Connection& conn);
// Absent when a tag of that name exists already.
Result<std::optional<std::int64_t>> create_tag(Connection& conn, std::string_view name);
// False when another tag has the name.
Result<bool> rename_tag(Connection& conn, std::int64_t tag_id, std::string_view name);
Result<std::size_t> set_tag_color(Connection& conn, std::int64_t tag_id, std::int64_t color);
Result<void> set_clip_tags(Connection& conn, std::int64_t clip_id,
                           std::span<const std::int64_t> tag_ids);
Result<TagMap> get_tag_map(Connection& conn);

// Statistics of the history in `data_dir`; the 24-hour and 7-day windows end
// at `now` (ms since the epoch).
Result<Stats> get_stats(Connection& conn, const std::filesystem::path& data_dir,
                        std::int64_t now = now_ms());

}  // namespace db
