/*
 * Reads and writes entry rows. The helpers in detail turn a stepped statement's current row into a
 * ClipDto or ClipDetail, and build lists or counts from it. The public functions each prepare
 * their own statement on the caller's connection, bind, then step. Lists come pinned first and
 * then newest id first, and a failed step or an unreadable column fails the whole call, except
 * where a function skips a row.
 */
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "kit/shared_kit/text.hpp"
#include "kit/shared_kit/try.hpp"
#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace detail {

// Needs the column order id, type, text, source_app, created_at, pinned used by fetch_clips and
// search_clips. The full text is cut by preview_of, and any nonzero pinned value counts as true.
Result<ClipDto> clip_dto_from_row(const sqlite::Statement& row) {
  const std::int64_t id = TRY(row.get_i64(0));
  const std::string_view type = TRY(row.get_text(1));
  const std::string_view text = TRY(row.get_text(2));
  const std::string_view app = TRY(row.get_text(3));
  const std::int64_t created = TRY(row.get_i64(4));
  const std::int64_t pinned = TRY(row.get_i64(5));
  return ClipDto{id, std::string{type}, preview_of(text), std::string{app}, created, pinned != 0};
}

// Columns 0 to 10 follow kDetailColumns. Columns 3 to 6 may be NULL, and a NULL leaves its
// optional empty, which to_json writes as null.
Result<ClipDetail> clip_detail_from_row(const sqlite::Statement& row) {
  ClipDetail detail;
  detail.id = TRY(row.get_i64(0));
  detail.clip_type = TRY(row.get_text(1));
  detail.text = TRY(row.get_text(2));
  // These pointers are in the order of columns 3 to 6, so optionals[i] receives column 3 + i.
  std::optional<std::string>* optionals[] = {&detail.html, &detail.image_path, &detail.thumb_path,
                                             &detail.file_paths};
  for (int i = 0; i < 4; ++i) {
    if (auto value = TRY(row.get_opt_text(3 + i))) *optionals[i] = std::string{*value};
  }
  detail.source_app = TRY(row.get_text(7));
  detail.source_title = TRY(row.get_text(8));
  detail.created_at = TRY(row.get_i64(9));
  detail.pinned = TRY(row.get_i64(10)) != 0;
  return detail;
}

// Steps until no row is left; the first step or row that fails discards every entry collected so
// far.
Result<std::vector<ClipDto>> read_clip_list(sqlite::Statement& stmt) {
  std::vector<ClipDto> clips;
  while (TRY(stmt.step())) clips.push_back(TRY(clip_dto_from_row(stmt)));
  return clips;
}

// A query with no row is an error here, never a count of zero. The value is read before the reset,
// so the reset cannot affect it.
Result<std::int64_t> query_count(sqlite::Statement& stmt) {
  if (!TRY(stmt.step())) return std::unexpected(StorageError{101, "query returned no rows"});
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

// An empty optional means no row matched; this is not a failure.
Result<std::optional<ClipDetail>> fetch_one_detail(sqlite::Statement& stmt) {
  if (!TRY(stmt.step())) return std::optional<ClipDetail>{};
  return std::optional<ClipDetail>{TRY(detail::clip_detail_from_row(stmt))};
}

constexpr std::size_t kMaxSearchChars = 10'000;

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

// created_at is taken here from now_ms, pinned always starts at 0, and the answer is the new row's
// id.
Result<std::int64_t> insert_clip(Connection& conn, const NewClip& clip) {
  // A picture whose file could not be written would be an entry that paste and
  // export can only fail on: it is never stored.
  if (clip.clip_type == "image" && (!clip.image_path || clip.image_path->empty()))
    return std::unexpected(
        StorageError{19 /* SQLITE_CONSTRAINT */, "image entry without its picture file"});
  const std::int64_t created_at = now_ms();
  auto stmt = TRY(conn.prepare(
      "INSERT INTO clips (type, text, html, image_path, thumb_path, file_paths, source_app, "
      "source_title, pinned, created_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)"));
  TRY(stmt.bind(1, clip.clip_type));
  TRY(stmt.bind(2, clip.text));
  TRY(stmt.bind_opt(3, clip.html));
  TRY(stmt.bind_opt(4, clip.image_path));
  TRY(stmt.bind_opt(5, clip.thumb_path));
  TRY(stmt.bind_opt(6, clip.file_paths));
  TRY(stmt.bind(7, clip.source_app));
  TRY(stmt.bind(8, clip.source_title));
  TRY(stmt.bind(9, created_at));
  TRY(stmt.execute());
  return conn.last_insert_rowid();
}

// A uint32 limit always fits the 64-bit bind; a limit of 0 gives an empty list.
Result<std::vector<ClipDto>> fetch_clips(Connection& conn, std::uint32_t limit) {
  auto stmt =
      TRY(conn.prepare("SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
                       "         ORDER BY pinned DESC, id DESC LIMIT ?1"));
  TRY(stmt.bind(1, static_cast<std::int64_t>(limit)));
  return detail::read_clip_list(stmt);
}

Result<std::vector<ClipDto>> search_clips(Connection& conn, std::string_view query,
                                          std::optional<std::string_view> clip_type,
                                          std::uint32_t limit) {
  // SQLite refuses a LIKE pattern past 50,000 bytes with "LIKE or GLOB pattern
  // too complex"; this many characters stay below it even with every one
  // escaped or four bytes long, and the refusal says what to change.
  if (text::count_chars(query) > kMaxSearchChars)
    return std::unexpected(StorageError{
        18 /* SQLITE_TOOBIG */, fmt::format("搜索关键词过长: 最多 {} 个字符", kMaxSearchChars)});
  // The pattern matches anywhere in the text or the app name: the query "10%" becomes "%10\%%".
  const std::string pattern = fmt::format("%{}%", escape_like(query));
  auto stmt = TRY(
      conn.prepare("SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
                   "         WHERE (text LIKE ?1 ESCAPE '\\' OR source_app LIKE ?1 ESCAPE '\\')\n"
                   "         AND (?2 IS NULL OR type = ?2)\n"
                   "         ORDER BY pinned DESC, id DESC LIMIT ?3"));
  TRY(stmt.bind(1, pattern));
  // An absent clip_type binds NULL, so "?2 IS NULL" lets entries of every type pass.
  TRY(stmt.bind_opt(2, clip_type));
  TRY(stmt.bind(3, static_cast<std::int64_t>(limit)));
  return detail::read_clip_list(stmt);
}

Result<std::int64_t> count_clips(Connection& conn) {
  auto stmt = TRY(conn.prepare("SELECT COUNT(*) FROM clips"));
  return detail::query_count(stmt);
}

Result<std::optional<ClipDetail>> fetch_clip_detail(Connection& conn, std::int64_t id) {
  auto stmt = TRY(conn.prepare(std::string{kDetailColumns} + "         FROM clips WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  return fetch_one_detail(stmt);
}

// Pinned and unpinned entries are numbered separately, newest first: n = 0 is the newest, and an n
// past the end gives an empty optional.
Result<std::optional<ClipDetail>> fetch_nth(Connection& conn, std::int64_t n, bool pinned) {
  auto stmt = TRY(conn.prepare(std::string{kDetailColumns} +
                               "         FROM clips WHERE pinned = ?1 ORDER BY id DESC LIMIT 1 "
                               "OFFSET ?2"));
  TRY(stmt.bind(1, std::int64_t{pinned ? 1 : 0}));
  TRY(stmt.bind(2, n));
  return fetch_one_detail(stmt);
}

// The statement is reset before each rebind. An id that fails to bind, matches no row or has
// unreadable text is skipped, so the result can be shorter than ids; a repeated id gives its text
// again.
Result<std::vector<std::string>> get_texts_for_ids(Connection& conn,
                                                   std::span<const std::int64_t> ids) {
  auto stmt = TRY(conn.prepare("SELECT text FROM clips WHERE id = ?1"));
  std::vector<std::string> texts;
  for (std::int64_t id : ids) {
    stmt.reset();
    if (!stmt.bind(1, id)) continue;
    auto row = stmt.step();
    if (!row || !*row) continue;
    if (auto text = stmt.get_text(0)) texts.emplace_back(*text);
  }
  return texts;
}

Result<std::size_t> set_pinned(Connection& conn, std::int64_t id, bool pinned) {
  auto stmt = TRY(conn.prepare("UPDATE clips SET pinned = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, std::int64_t{pinned ? 1 : 0}));
  TRY(stmt.bind(2, id));
  return stmt.execute();
}

// Links go first, then the entries; the tags table itself is untouched. The answer is the number
// of entries deleted, not links.
Result<std::size_t> clear_clips(Connection& conn) {
  auto links = TRY(conn.prepare("DELETE FROM clip_tags"));
  TRY(links.execute());
  auto clips = TRY(conn.prepare("DELETE FROM clips"));
  return clips.execute();
}

// Oldest first, by created_at. With until_ms absent, NULL is bound and the range has no upper end.
Result<std::vector<DayRow>> clips_for_day(Connection& conn, std::int64_t since_ms,
                                          std::optional<std::int64_t> until_ms) {
  auto stmt =
      TRY(conn.prepare("SELECT type, text, source_app, created_at FROM clips\n"
                       "         WHERE created_at >= ?1 AND (?2 IS NULL OR created_at < ?2)\n"
                       "         ORDER BY created_at ASC"));
  TRY(stmt.bind(1, since_ms));
  TRY(until_ms ? stmt.bind(2, *until_ms) : stmt.bind_null(2));
  std::vector<DayRow> rows;
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) return rows;
    auto type = stmt.get_text(0);
    auto text = stmt.get_text(1);
    auto app = stmt.get_text(2);
    auto created = stmt.get_i64(3);
    // A row with an unreadable column is skipped, while a failed step still fails the call.
    if (!type || !text || !app || !created) continue;
    rows.push_back(DayRow{std::string{*type}, std::string{*text}, std::string{*app}, *created});
  }
}

}  // namespace db
