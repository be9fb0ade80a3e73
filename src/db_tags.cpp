/*
 * Stores tags and the links between clips and tags: listing, creating with an automatically chosen
 * colour, renaming, recolouring, replacing one clip's whole tag set, and reading every link as a
 * map. Names are kept unique by counting matches before each insert or rename. A new tag takes the
 * palette index that the fewest tags use. A clip's links are replaced inside one transaction, and
 * it is rolled back on failure, so either the old set or the new set remains.
 */
#include <array>

#include "kit/shared_kit/try.hpp"
#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

constexpr std::int64_t kPaletteSize = 8;

Result<std::int64_t> count_with(Connection& conn, std::string_view sql, std::string_view name,
                                std::optional<std::int64_t> id) {
  auto stmt = TRY(conn.prepare(sql));
  TRY(stmt.bind(1, name));
  // The optional id binds ?2, which the rename check uses to leave the tag's own row out.
  if (id) TRY(stmt.bind(2, *id));
  return detail::query_count(stmt);
}

// The least used palette index; the lowest index wins a tie.
Result<std::int64_t> least_used_color(Connection& conn) {
  auto stmt = TRY(conn.prepare("SELECT color, COUNT(*) FROM tags GROUP BY color"));
  std::array<std::int64_t, kPaletteSize> usage{};
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) break;
    auto color = stmt.get_i64(0);
    auto count = stmt.get_i64(1);
    // Colours outside 0 to 7 and unreadable rows are ignored; a colour no tag uses keeps a count
    // of 0 and so wins.
    if (!color || !count || *color < 0 || *color >= kPaletteSize) continue;
    usage[static_cast<std::size_t>(*color)] = *count;
  }
  std::size_t best = 0;
  // Strict < keeps the lower index on a tie: usage {2,1,1,3,2,2,2,2} gives 1.
  for (std::size_t i = 1; i < usage.size(); ++i) {
    if (usage[i] < usage[best]) best = i;
  }
  return static_cast<std::int64_t>(best);
}

}  // namespace

Result<std::vector<Tag>> list_tags(Connection& conn) {
  auto stmt = TRY(conn.prepare("SELECT id, name, color FROM tags ORDER BY id ASC"));
  std::vector<Tag> tags;
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) break;
    auto id = TRY(stmt.get_i64(0));
    auto name = TRY(stmt.get_text(1));
    auto color = TRY(stmt.get_i64(2));
    tags.push_back(Tag{id, std::string{name}, color});
  }
  return tags;
}

Result<std::optional<std::int64_t>> create_tag(Connection& conn, std::string_view name) {
  // A tag that already has exactly this name yields an empty optional rather than an error;
  // otherwise the call returns the new row id.
  if (TRY(count_with(conn, "SELECT COUNT(*) FROM tags WHERE name = ?1", name, std::nullopt)) >= 1)
    return std::optional<std::int64_t>{};
  auto color = TRY(least_used_color(conn));
  auto stmt = TRY(conn.prepare("INSERT INTO tags (name, created_at, color) VALUES (?1, ?2, ?3)"));
  TRY(stmt.bind(1, name));
  TRY(stmt.bind(2, now_ms()));
  TRY(stmt.bind(3, color));
  TRY(stmt.execute());
  return std::optional<std::int64_t>{conn.last_insert_rowid()};
}

Result<bool> rename_tag(Connection& conn, std::int64_t tag_id, std::string_view name) {
  // Leaving out tag_id lets a tag be renamed to its own current name.
  if (TRY(count_with(conn, "SELECT COUNT(*) FROM tags WHERE name = ?1 AND id != ?2", name,
                     tag_id)) >= 1)
    return false;
  auto stmt = TRY(conn.prepare("UPDATE tags SET name = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, name));
  TRY(stmt.bind(2, tag_id));
  TRY(stmt.execute());
  return true;
}

Result<std::size_t> set_tag_color(Connection& conn, std::int64_t tag_id, std::int64_t color) {
  auto stmt = TRY(conn.prepare("UPDATE tags SET color = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, color));
  TRY(stmt.bind(2, tag_id));
  // The count of changed rows, 0 when no tag has this id.
  return stmt.execute();
}

namespace {

Result<void> replace_clip_tags(Connection& conn, std::int64_t clip_id,
                               std::span<const std::int64_t> tag_ids) {
  auto clear = TRY(conn.prepare("DELETE FROM clip_tags WHERE clip_id = ?1"));
  TRY(clear.bind(1, clip_id));
  TRY(clear.execute());
  auto insert =
      TRY(conn.prepare("INSERT OR IGNORE INTO clip_tags (clip_id, tag_id) VALUES (?1, ?2)"));
  for (std::int64_t tag_id : tag_ids) {
    // The statement is reset before rebinding so it can run again; an empty tag_ids leaves the
    // clip with no links at all.
    insert.reset();
    TRY(insert.bind(1, clip_id));
    TRY(insert.bind(2, tag_id));
    TRY(insert.execute());
  }
  return {};
}

}  // namespace

Result<void> set_clip_tags(Connection& conn, std::int64_t clip_id,
                           std::span<const std::int64_t> tag_ids) {
  // One short transaction: a commit per link would hold the store, commit by
  // commit, for as long as thousands of disk flushes take, and other writers
  // (the clip writer among them) would time out meanwhile.
  TRY(conn.execute_batch("BEGIN IMMEDIATE"));
  // If the replace or the commit fails, the rollback's own result is ignored, so the first error
  // is the one returned.
  auto replaced = replace_clip_tags(conn, clip_id, tag_ids);
  if (replaced) {
    if (auto committed = conn.execute_batch("COMMIT"); committed)
      return {};
    else
      replaced = std::unexpected(committed.error());
  }
  (void)conn.execute_batch("ROLLBACK");
  return replaced;
}

Result<TagMap> get_tag_map(Connection& conn) {
  auto stmt = TRY(conn.prepare("SELECT clip_id, tag_id FROM clip_tags"));
  TagMap map;
  for (;;) {
    auto row = stmt.step();
    // A failed step ends the map early and an unreadable row is skipped, so the links read so far
    // are still returned.
    if (!row || !*row) break;
    auto clip_id = stmt.get_i64(0);
    auto tag_id = stmt.get_i64(1);
    if (!clip_id || !tag_id) continue;
    map[*clip_id].push_back(*tag_id);
  }
  return map;
}

}  // namespace db
