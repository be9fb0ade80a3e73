#include "src/db.hpp"
#include "kit/shared_kit/try.hpp"

#include <algorithm>
#include <iterator>

#include "kit/shared_kit/text.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

constexpr std::size_t kPreviewCodePoints = 300;

const std::string kSchema = R"(
CREATE TABLE IF NOT EXISTS clips (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL,
    text TEXT NOT NULL DEFAULT '',
    html TEXT,
    image_path TEXT,
    thumb_path TEXT,
    file_paths TEXT,
    source_app TEXT NOT NULL DEFAULT '',
    source_title TEXT NOT NULL DEFAULT '',
    pinned INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    color INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS clip_tags (
    clip_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    PRIMARY KEY (clip_id, tag_id)
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)";

const std::string kLegacyMigration =
    "INSERT OR IGNORE INTO tags (id, name, created_at, color) SELECT id, name, created_at, (id - "
    "1) % 8 FROM groups ORDER BY id;"
    "INSERT OR IGNORE INTO clip_tags (clip_id, tag_id) SELECT clip_id, group_id FROM clip_groups;"
    "DROP TABLE clip_groups;"
    "DROP TABLE groups;";

// The orders and time windows the store's statements ask for: without them the
// newest-first list, the n-th entry, pruning and the statistics each scan and
// sort the whole table. "IF NOT EXISTS" lets files of any age gain them on
// their next open and leaves every row as it was. The expiry statements keep
// walking the unpinned entries by id: an index on (pinned, created_at) would
// hand their unordered selection back in another order.
struct Index {
  std::string_view name;
  const char* statement;
};
constexpr Index kIndexes[] = {
    {"clips_pinned_id", "CREATE INDEX IF NOT EXISTS clips_pinned_id ON clips (pinned, id);"},
    {"clips_created_at", "CREATE INDEX IF NOT EXISTS clips_created_at ON clips (created_at);"},
};

// The tables of kSchema.
constexpr std::string_view kTables[] = {"clips", "tags", "clip_tags", "settings"};

// Only speed rides on the indexes, so a file where one cannot be made (a
// table of an older shape, say) still opens and answers as it did without it.
void ensure_indexes(Connection& conn) {
  for (const Index& index : kIndexes) (void)conn.execute_batch(index.statement);
}

Result<bool> has_color_column(Connection& conn) {
  auto info = TRY(conn.prepare("PRAGMA table_info(tags)"));
  bool has_color = false;
  for (;;) {
    auto row = TRY(info.step());
    if (!row) break;
    auto name = info.get_text(1);
    if (name && *name == "color") has_color = true;
  }
  return has_color;
}

// Whether the steps of open would all leave the file as it is: every table
// and index stands under its own name, `tags` has its colour column, and the
// two legacy tables are not both there. Two reads tell, where the steps take
// eight statements, each parsed and run in a transaction of its own, on every
// open of every operation. Any doubt (a failed read, a name in another case)
// answers false, and the steps run as ever.
bool schema_is_current(Connection& conn) {
  auto stmt = conn.prepare("SELECT type, name FROM sqlite_master");
  if (!stmt) return false;
  std::size_t tables = 0, indexes = 0, legacy = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return false;
    if (!*row) break;
    auto type = stmt->get_text(0);
    auto name = stmt->get_text(1);
    if (!type || !name) continue;
    if (*type == "table") {
      if (std::ranges::find(kTables, *name) != std::end(kTables)) ++tables;
      if (*name == "groups" || *name == "clip_groups") ++legacy;
    } else if (*type == "index") {
      if (std::ranges::any_of(kIndexes, [&](const Index& i) { return i.name == *name; })) ++indexes;
    }
  }
  if (tables != std::size(kTables) || indexes != std::size(kIndexes) || legacy >= 2) return false;
  return has_color_column(conn).value_or(false);
}

Result<void> migrate_legacy_groups(Connection& conn) {
  auto count = TRY(
      conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('groups', "
                   "'clip_groups')"));
  auto n = TRY(detail::query_count(count));
  if (n < 2) return {};
  return conn.execute_batch(kLegacyMigration);
}

// A file of another program is never made into a history: adding our tables
// to it would change a file that is not ours. A new file holds no table yet.
Result<void> refuse_foreign(Connection& conn) {
  auto stmt = TRY(
      conn.prepare("SELECT count(*), count(CASE WHEN name = 'clips' THEN 1 END) FROM sqlite_master "
                   "WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
  if (!TRY(stmt.step())) return {};
  const std::int64_t tables = TRY(stmt.get_i64(0));
  const std::int64_t clips = TRY(stmt.get_i64(1));
  if (tables > 0 && clips == 0)
    return std::unexpected(
        StorageError{26 /* SQLITE_NOTADB */,
                     "not a history: the database holds other tables and no clips table"});
  return {};
}

// Everything is read before the first write: a file of another program, or
// one that is no database at all, is left exactly as it was.
Result<void> bring_up_to_date(Connection& conn) {
  const bool current = schema_is_current(conn);
  if (!current) TRY(refuse_foreign(conn));
  TRY(sqlite::use_wal(conn));
  if (current) return {};
  TRY(conn.execute_batch(kSchema));
  TRY(ensure_tags_color_column(conn));
  TRY(migrate_legacy_groups(conn));
  ensure_indexes(conn);
  return {};
}

// A history this user may not write (a read-only file or mount) is read as it
// stands: its schema cannot be brought up to date, and nothing is tried.
Result<Connection> open_read_only_history(const std::filesystem::path& path) {
  auto conn = TRY(sqlite::open_read_only(path));
  TRY(refuse_foreign(conn));
  return conn;
}

std::optional<std::string> read_setting(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->get_text(0);
  if (!value) return std::nullopt;
  return std::string{*value};
}

}  // namespace

std::int64_t timestamp_ms(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t now_ms() {
  return timestamp_ms(std::chrono::system_clock::now());
}

std::string preview_of(std::string_view full) {
  return std::string{text::first_chars(full, kPreviewCodePoints)};
}

void to_json(nlohmann::ordered_json& j, const ClipDto& clip) {
  j = nlohmann::ordered_json::object();
  // Lists have thousands of these: room for the six members at once.
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(6);
  j["id"] = clip.id;
  j["clip_type"] = clip.clip_type;
  j["preview"] = clip.preview;
  j["source_app"] = clip.source_app;
  j["created_at"] = clip.created_at;
  j["pinned"] = clip.pinned;
}

namespace {
nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const ClipDetail& clip) {
  j = nlohmann::ordered_json::object();
  j["id"] = clip.id;
  j["clip_type"] = clip.clip_type;
  j["text"] = clip.text;
  j["html"] = optional_json(clip.html);
  j["image_path"] = optional_json(clip.image_path);
  j["thumb_path"] = optional_json(clip.thumb_path);
  j["file_paths"] = optional_json(clip.file_paths);
  j["source_app"] = clip.source_app;
  j["source_title"] = clip.source_title;
  j["created_at"] = clip.created_at;
  j["pinned"] = clip.pinned;
}

void to_json(nlohmann::ordered_json& j, const Tag& tag) {
  j = nlohmann::ordered_json::object();
  j["id"] = tag.id;
  j["name"] = tag.name;
  j["color"] = tag.color;
}

void to_json(nlohmann::ordered_json& j, const Stats& stats) {
  j = nlohmann::ordered_json::object();
  j["total"] = stats.total;
  j["day"] = stats.day;
  j["week"] = stats.week;
  auto apps = nlohmann::ordered_json::array();
  for (const auto& [name, count] : stats.top_apps) {
    apps.push_back(nlohmann::ordered_json::array({name, count}));
  }
  j["top_apps"] = std::move(apps);
  j["db_bytes"] = stats.db_bytes;
  j["images_bytes"] = stats.images_bytes;
}

void to_json(nlohmann::json& j, const DayRow& row) {
  j = nlohmann::json::object();
  j["type"] = row.clip_type;
  j["text"] = row.text;
  j["sourceApp"] = row.source_app;
  j["createdAt"] = row.created_at;
}

nlohmann::ordered_json tag_map_json(const TagMap& map) {
  auto j = nlohmann::ordered_json::object();
  for (const auto& [clip_id, tags] : map) j[std::to_string(clip_id)] = tags;
  return j;
}

Result<void> ensure_tags_color_column(Connection& conn) {
  auto has_color = TRY(has_color_column(conn));
  if (has_color) return {};
  return conn.execute_batch("ALTER TABLE tags ADD COLUMN color INTEGER NOT NULL DEFAULT 0;");
}

Result<Connection> open(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = database_path(data_dir);
  auto conn = TRY(sqlite::open_unjournaled(path));
  if (conn.read_only()) return open_read_only_history(path);
  if (auto ready = bring_up_to_date(conn); !ready) {
    // The file is readable but its folder or mount takes no writes.
    if (sqlite::is_write_refusal(ready.error()) && std::filesystem::is_regular_file(path))
      return open_read_only_history(path);
    return std::unexpected(ready.error());
  }
  return conn;
}

std::optional<std::string> get_setting_str(Connection& conn, std::string_view key) {
  return read_setting(conn, key);
}

std::int64_t get_setting_i64(Connection& conn, std::string_view key, std::int64_t fallback) {
  auto value = read_setting(conn, key);
  if (!value) return fallback;
  return text::parse_decimal<std::int64_t>(*value).value_or(fallback);
}

Result<std::size_t> set_setting(Connection& conn, std::string_view key, std::string_view value) {
  auto stmt =
      TRY(conn.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                       "         ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  TRY(stmt.bind(1, key));
  TRY(stmt.bind(2, value));
  return stmt.execute();
}

}  // namespace db
