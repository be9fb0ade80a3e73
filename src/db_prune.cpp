#include <algorithm>
#include <limits>

#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

constexpr std::int64_t kNoLimit = 4'611'686'018'427'387'903;  // 2^62 - 1
constexpr std::int64_t kDayMs = 86'400'000;

Result<std::size_t> delete_rows(Connection& conn, std::string_view sql, std::int64_t param) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, param); !b) return std::unexpected(b.error());
  return stmt->execute();
}

Result<PruneResult> finish_prune(Connection& conn, Result<std::size_t> deleted,
                                 std::vector<std::string> paths) {
  if (!deleted) return std::unexpected(deleted.error());
  if (auto purged = purge_orphan_tag_links(conn); !purged) {
    return std::unexpected(purged.error());
  }
  return PruneResult{static_cast<std::uint64_t>(*deleted), std::move(paths)};
}

}  // namespace

Result<std::vector<std::string>> collect_image_paths(Connection& conn, std::int64_t limit,
                                                     std::optional<std::int64_t> cutoff_ms) {
  auto stmt = cutoff_ms ? conn.prepare(
                              "SELECT image_path, thumb_path FROM clips WHERE pinned = 0 AND "
                              "created_at < ?1 LIMIT ?2")
                        : conn.prepare(
                              "SELECT image_path, thumb_path FROM clips WHERE pinned = 0 ORDER BY "
                              "id ASC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  Result<void> bound;
  if (cutoff_ms) {
    bound = stmt->bind(1, *cutoff_ms);
    if (bound) bound = stmt->bind(2, limit);
  } else {
    bound = stmt->bind(1, limit);
  }
  if (!bound) return std::unexpected(bound.error());
  std::vector<std::string> paths;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto image = stmt->get_opt_text(0);
    auto thumb = stmt->get_opt_text(1);
    if (!image || !thumb) continue;
    if (*image) paths.emplace_back(**image);
    if (*thumb) paths.emplace_back(**thumb);
  }
  return paths;
}

Result<std::vector<std::string>> image_paths_in_use(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT image_path, thumb_path FROM clips WHERE image_path IS NOT NULL OR thumb_path IS "
      "NOT NULL");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> paths;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto image = stmt->get_opt_text(0);
    if (!image) return std::unexpected(image.error());
    auto thumb = stmt->get_opt_text(1);
    if (!thumb) return std::unexpected(thumb.error());
    if (*image) paths.emplace_back(**image);
    if (*thumb) paths.emplace_back(**thumb);
  }
  return paths;
}

Result<void> purge_orphan_tag_links(Connection& conn) {
  auto stmt = conn.prepare("DELETE FROM clip_tags WHERE clip_id NOT IN (SELECT id FROM clips)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return {};
}

Result<PruneResult> prune_excess(Connection& conn, std::int64_t max_unpinned) {
  auto count_stmt = conn.prepare("SELECT COUNT(*) FROM clips WHERE pinned = 0");
  if (!count_stmt) return std::unexpected(count_stmt.error());
  auto unpinned = detail::query_count(*count_stmt);
  if (!unpinned) return std::unexpected(unpinned.error());
  // A negative maximum still deletes only what exists.
  const std::int64_t over = max_unpinned < 0 ? *unpinned : *unpinned - max_unpinned;
  if (over < 1) return PruneResult{};
  auto paths = collect_image_paths(conn, over, std::nullopt);
  if (!paths) return std::unexpected(paths.error());
  auto deleted = delete_rows(conn,
                             "DELETE FROM clips WHERE pinned = 0 AND id IN\n"
                             "         (SELECT id FROM clips WHERE pinned = 0 ORDER BY id ASC "
                             "LIMIT ?1)",
                             over);
  return finish_prune(conn, std::move(deleted), std::move(*paths));
}

Result<PruneResult> prune_expired(Connection& conn, std::int64_t days) {
  // Ages beyond the range of a time stamp reach back before the epoch.
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kDayMs;
  const std::int64_t cutoff = days > kMaxDays ? std::numeric_limits<std::int64_t>::min()
                                              : now_ms() - std::max(days, -kMaxDays) * kDayMs;
  auto paths = collect_image_paths(conn, kNoLimit, cutoff);
  if (!paths) return std::unexpected(paths.error());
  auto deleted =
      delete_rows(conn, "DELETE FROM clips WHERE pinned = 0 AND created_at < ?1", cutoff);
  return finish_prune(conn, std::move(deleted), std::move(*paths));
}

}  // namespace db
