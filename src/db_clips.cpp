#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace detail {

Result<ClipDto> clip_dto_from_row(const sqlite::Statement& row) {
  auto id = row.get_i64(0);
  if (!id) return std::unexpected(id.error());
  auto type = row.get_text(1);
  if (!type) return std::unexpected(type.error());
  auto text = row.get_text(2);
  if (!text) return std::unexpected(text.error());
  auto app = row.get_text(3);
  if (!app) return std::unexpected(app.error());
  auto created = row.get_i64(4);
  if (!created) return std::unexpected(created.error());
  auto pinned = row.get_i64(5);
  if (!pinned) return std::unexpected(pinned.error());
  return ClipDto{*id,      std::string{*type}, preview_of(*text), std::string{*app},
                 *created, *pinned != 0};
}

Result<ClipDetail> clip_detail_from_row(const sqlite::Statement& row) {
  ClipDetail detail;
  auto id = row.get_i64(0);
  if (!id) return std::unexpected(id.error());
  detail.id = *id;
  auto type = row.get_text(1);
  if (!type) return std::unexpected(type.error());
  detail.clip_type = *type;
  auto text = row.get_text(2);
  if (!text) return std::unexpected(text.error());
  detail.text = *text;
  std::optional<std::string>* optionals[] = {&detail.html, &detail.image_path, &detail.thumb_path,
                                             &detail.file_paths};
  for (int i = 0; i < 4; ++i) {
    auto value = row.get_opt_text(3 + i);
    if (!value) return std::unexpected(value.error());
    if (*value) *optionals[i] = std::string{**value};
  }
  auto app = row.get_text(7);
  if (!app) return std::unexpected(app.error());
  detail.source_app = *app;
  auto title = row.get_text(8);
  if (!title) return std::unexpected(title.error());
  detail.source_title = *title;
  auto created = row.get_i64(9);
  if (!created) return std::unexpected(created.error());
  detail.created_at = *created;
  auto pinned = row.get_i64(10);
  if (!pinned) return std::unexpected(pinned.error());
  detail.pinned = *pinned != 0;
  return detail;
}

Result<std::vector<ClipDto>> read_clip_list(sqlite::Statement& stmt) {
  std::vector<ClipDto> clips;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto clip = clip_dto_from_row(stmt);
    if (!clip) return std::unexpected(clip.error());
    clips.push_back(std::move(*clip));
  }
  return clips;
}

Result<std::int64_t> query_count(sqlite::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StorageError{101, "query returned no rows"});
  auto value = stmt.get_i64(0);
  // A statement left mid-way would keep its table locked for later DROP/ALTER.
  stmt.reset();
  return value;
}

}  // namespace detail

namespace {

constexpr std::string_view kDetailColumns =
    "SELECT id, type, text, html, image_path, thumb_path, file_paths,\n"
    "                source_app, source_title, created_at, pinned\n";

Result<std::optional<ClipDetail>> fetch_one_detail(sqlite::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ClipDetail>{};
  auto detail = detail::clip_detail_from_row(stmt);
  if (!detail) return std::unexpected(detail.error());
  return std::optional<ClipDetail>{std::move(*detail)};
}

// Backslashes first, so the escapes added for "%" and "_" stay single.
std::string escape_like(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 8);
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::int64_t> insert_clip(Connection& conn, std::string_view clip_type,
                                 std::string_view text, std::optional<std::string_view> html,
                                 std::optional<std::string_view> image_path,
                                 std::optional<std::string_view> thumb_path,
                                 std::optional<std::string_view> file_paths,
                                 std::string_view source_app, std::string_view source_title) {
  const std::int64_t created_at = now_ms();
  auto stmt = conn.prepare(
      "INSERT INTO clips (type, text, html, image_path, thumb_path, file_paths, source_app, "
      "source_title, pinned, created_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, clip_type);
  if (bound) bound = stmt->bind(2, text);
  if (bound) bound = stmt->bind_opt(3, html);
  if (bound) bound = stmt->bind_opt(4, image_path);
  if (bound) bound = stmt->bind_opt(5, thumb_path);
  if (bound) bound = stmt->bind_opt(6, file_paths);
  if (bound) bound = stmt->bind(7, source_app);
  if (bound) bound = stmt->bind(8, source_title);
  if (bound) bound = stmt->bind(9, created_at);
  if (!bound) return std::unexpected(bound.error());
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return conn.last_insert_rowid();
}

Result<std::vector<ClipDto>> fetch_clips(Connection& conn, std::uint32_t limit) {
  auto stmt = conn.prepare(
      "SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
      "         ORDER BY pinned DESC, id DESC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, static_cast<std::int64_t>(limit)); !b) {
    return std::unexpected(b.error());
  }
  return detail::read_clip_list(*stmt);
}

Result<std::vector<ClipDto>> search_clips(Connection& conn, std::string_view query,
                                          std::optional<std::string_view> clip_type,
                                          std::uint32_t limit) {
  const std::string pattern = fmt::format("%{}%", escape_like(query));
  auto stmt = conn.prepare(
      "SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
      "         WHERE (text LIKE ?1 ESCAPE '\\' OR source_app LIKE ?1 ESCAPE '\\')\n"
      "         AND (?2 IS NULL OR type = ?2)\n"
      "         ORDER BY pinned DESC, id DESC LIMIT ?3");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, pattern);
  if (bound) bound = stmt->bind_opt(2, clip_type);
  if (bound) bound = stmt->bind(3, static_cast<std::int64_t>(limit));
  if (!bound) return std::unexpected(bound.error());
  return detail::read_clip_list(*stmt);
}

Result<std::int64_t> count_clips(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM clips");
  if (!stmt) return std::unexpected(stmt.error());
  return detail::query_count(*stmt);
}

Result<std::optional<ClipDetail>> fetch_clip_detail(Connection& conn, std::int64_t id) {
  auto stmt = conn.prepare(std::string{kDetailColumns} + "         FROM clips WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(b.error());
  return fetch_one_detail(*stmt);
}

Result<std::optional<ClipDetail>> fetch_nth(Connection& conn, std::int64_t n, bool pinned) {
  auto stmt = conn.prepare(std::string{kDetailColumns} +
                           "         FROM clips WHERE pinned = ?1 ORDER BY id DESC LIMIT 1 "
                           "OFFSET ?2");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, std::int64_t{pinned ? 1 : 0});
  if (bound) bound = stmt->bind(2, n);
  if (!bound) return std::unexpected(bound.error());
  return fetch_one_detail(*stmt);
}

Result<std::vector<std::string>> get_texts_for_ids(Connection& conn,
                                                   std::span<const std::int64_t> ids) {
  auto stmt = conn.prepare("SELECT text FROM clips WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> texts;
  for (std::int64_t id : ids) {
    stmt->reset();
    if (!stmt->bind(1, id)) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    if (auto text = stmt->get_text(0)) texts.emplace_back(*text);
  }
  return texts;
}

Result<std::size_t> set_pinned(Connection& conn, std::int64_t id, bool pinned) {
  auto stmt = conn.prepare("UPDATE clips SET pinned = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, std::int64_t{pinned ? 1 : 0});
  if (bound) bound = stmt->bind(2, id);
  if (!bound) return std::unexpected(bound.error());
  return stmt->execute();
}

Result<std::size_t> clear_clips(Connection& conn) {
  auto links = conn.prepare("DELETE FROM clip_tags");
  if (!links) return std::unexpected(links.error());
  if (auto done = links->execute(); !done) return std::unexpected(done.error());
  auto clips = conn.prepare("DELETE FROM clips");
  if (!clips) return std::unexpected(clips.error());
  return clips->execute();
}

Result<std::vector<DayRow>> clips_for_day(Connection& conn, std::int64_t since_ms,
                                          std::optional<std::int64_t> until_ms) {
  auto stmt = conn.prepare(
      "SELECT type, text, source_app, created_at FROM clips\n"
      "         WHERE created_at >= ?1 AND (?2 IS NULL OR created_at < ?2)\n"
      "         ORDER BY created_at ASC");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, since_ms);
  if (bound) bound = until_ms ? stmt->bind(2, *until_ms) : stmt->bind_null(2);
  if (!bound) return std::unexpected(bound.error());
  std::vector<DayRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto type = stmt->get_text(0);
    auto text = stmt->get_text(1);
    auto app = stmt->get_text(2);
    auto created = stmt->get_i64(3);
    if (!type || !text || !app || !created) continue;
    rows.push_back(DayRow{std::string{*type}, std::string{*text}, std::string{*app}, *created});
  }
}

}  // namespace db
