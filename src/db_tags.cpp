#include <array>

#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

constexpr std::int64_t kPaletteSize = 8;

Result<std::int64_t> count_with(Connection& conn, std::string_view sql, std::string_view name,
                                std::optional<std::int64_t> id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, name);
  if (bound && id) bound = stmt->bind(2, *id);
  if (!bound) return std::unexpected(bound.error());
  return detail::query_count(*stmt);
}

// The least used palette index; the lowest index wins a tie.
Result<std::int64_t> least_used_color(Connection& conn) {
  auto stmt = conn.prepare("SELECT color, COUNT(*) FROM tags GROUP BY color");
  if (!stmt) return std::unexpected(stmt.error());
  std::array<std::int64_t, kPaletteSize> usage{};
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto color = stmt->get_i64(0);
    auto count = stmt->get_i64(1);
    if (!color || !count || *color < 0 || *color >= kPaletteSize) continue;
    usage[static_cast<std::size_t>(*color)] = *count;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < usage.size(); ++i) {
    if (usage[i] < usage[best]) best = i;
  }
  return static_cast<std::int64_t>(best);
}

}  // namespace

Result<std::vector<Tag>> list_tags(Connection& conn) {
  auto stmt = conn.prepare("SELECT id, name, color FROM tags ORDER BY id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<Tag> tags;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = stmt->get_i64(0);
    if (!id) return std::unexpected(id.error());
    auto name = stmt->get_text(1);
    if (!name) return std::unexpected(name.error());
    auto color = stmt->get_i64(2);
    if (!color) return std::unexpected(color.error());
    tags.push_back(Tag{*id, std::string{*name}, *color});
  }
  return tags;
}

Result<std::optional<std::int64_t>> create_tag(Connection& conn, std::string_view name) {
  auto existing = count_with(conn, "SELECT COUNT(*) FROM tags WHERE name = ?1", name, std::nullopt);
  if (!existing) return std::unexpected(existing.error());
  if (*existing >= 1) return std::optional<std::int64_t>{};
  auto color = least_used_color(conn);
  if (!color) return std::unexpected(color.error());
  auto stmt = conn.prepare("INSERT INTO tags (name, created_at, color) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, name);
  if (bound) bound = stmt->bind(2, now_ms());
  if (bound) bound = stmt->bind(3, *color);
  if (!bound) return std::unexpected(bound.error());
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return std::optional<std::int64_t>{conn.last_insert_rowid()};
}

Result<bool> rename_tag(Connection& conn, std::int64_t tag_id, std::string_view name) {
  auto taken =
      count_with(conn, "SELECT COUNT(*) FROM tags WHERE name = ?1 AND id != ?2", name, tag_id);
  if (!taken) return std::unexpected(taken.error());
  if (*taken >= 1) return false;
  auto stmt = conn.prepare("UPDATE tags SET name = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, name);
  if (bound) bound = stmt->bind(2, tag_id);
  if (!bound) return std::unexpected(bound.error());
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return true;
}

Result<std::size_t> set_tag_color(Connection& conn, std::int64_t tag_id, std::int64_t color) {
  auto stmt = conn.prepare("UPDATE tags SET color = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound = stmt->bind(1, color);
  if (bound) bound = stmt->bind(2, tag_id);
  if (!bound) return std::unexpected(bound.error());
  return stmt->execute();
}

namespace {

Result<void> replace_clip_tags(Connection& conn, std::int64_t clip_id,
                               std::span<const std::int64_t> tag_ids) {
  auto clear = conn.prepare("DELETE FROM clip_tags WHERE clip_id = ?1");
  if (!clear) return std::unexpected(clear.error());
  if (auto b = clear->bind(1, clip_id); !b) return std::unexpected(b.error());
  if (auto done = clear->execute(); !done) return std::unexpected(done.error());
  auto insert = conn.prepare("INSERT OR IGNORE INTO clip_tags (clip_id, tag_id) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  for (std::int64_t tag_id : tag_ids) {
    insert->reset();
    Result<void> bound = insert->bind(1, clip_id);
    if (bound) bound = insert->bind(2, tag_id);
    if (!bound) return std::unexpected(bound.error());
    if (auto done = insert->execute(); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

Result<void> set_clip_tags(Connection& conn, std::int64_t clip_id,
                           std::span<const std::int64_t> tag_ids) {
  // One short transaction: a commit per link would hold the store, commit by
  // commit, for as long as thousands of disk flushes take, and other writers
  // (the clip writer among them) would time out meanwhile.
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun)
    return std::unexpected(begun.error());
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
  auto stmt = conn.prepare("SELECT clip_id, tag_id FROM clip_tags");
  if (!stmt) return std::unexpected(stmt.error());
  TagMap map;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto clip_id = stmt->get_i64(0);
    auto tag_id = stmt->get_i64(1);
    if (!clip_id || !tag_id) continue;
    map[*clip_id].push_back(*tag_id);
  }
  return map;
}

}  // namespace db
