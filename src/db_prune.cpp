/*
 * Prunes unpinned clips from the history, either the oldest beyond a maximum count or those older
 * than a number of days. It also reads the image_path and thumb_path values that clip rows point
 * at. Each prune collects those paths first, because they cannot be read once the rows are gone.
 * It then deletes the rows and removes tag links left pointing at clips that no longer exist. The
 * paths come back in PruneResult together with the deleted row count.
 */
#include <algorithm>
#include <limits>

#include "kit/shared_kit/try.hpp"
#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

// Used as the LIMIT when every matching row is wanted.
constexpr std::int64_t kNoLimit = 4'611'686'018'427'387'903;  // 2^62 - 1
constexpr std::int64_t kDayMs = 86'400'000;

Result<std::size_t> delete_rows(Connection& conn, std::string_view sql, std::int64_t param) {
  auto stmt = TRY(conn.prepare(sql));
  TRY(stmt.bind(1, param));
  return stmt.execute();
}

// A failed delete is returned before the tag links are touched; only a successful one goes on to
// purge orphaned links.
Result<PruneResult> finish_prune(Connection& conn, Result<std::size_t> deleted,
                                 std::vector<std::string> paths) {
  const std::size_t count = TRY(std::move(deleted));
  TRY(purge_orphan_tag_links(conn));
  return PruneResult{static_cast<std::uint64_t>(count), std::move(paths)};
}

}  // namespace

Result<std::vector<std::string>> collect_image_paths(Connection& conn, std::int64_t limit,
                                                     std::optional<std::int64_t> cutoff_ms) {
  auto stmt = TRY(
      cutoff_ms ? conn.prepare("SELECT image_path, thumb_path FROM clips WHERE pinned = 0 AND "
                               "created_at < ?1 LIMIT ?2")
                : conn.prepare("SELECT image_path, thumb_path FROM clips WHERE pinned = 0 ORDER BY "
                               "id ASC LIMIT ?1"));
  if (cutoff_ms) {
    TRY(stmt.bind(1, *cutoff_ms));
    TRY(stmt.bind(2, limit));
  } else {
    TRY(stmt.bind(1, limit));
  }
  std::vector<std::string> paths;
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) break;
    auto image = stmt.get_opt_text(0);
    auto thumb = stmt.get_opt_text(1);
    // A row whose path columns cannot be read is skipped; a NULL path adds nothing, so each clip
    // adds zero, one or two paths.
    if (!image || !thumb) continue;
    if (*image) paths.emplace_back(**image);
    if (*thumb) paths.emplace_back(**thumb);
  }
  return paths;
}

// Returns every path any clip still points at, pinned or not; any read error fails the whole call.
Result<std::vector<std::string>> image_paths_in_use(Connection& conn) {
  auto stmt = TRY(conn.prepare(
      "SELECT image_path, thumb_path FROM clips WHERE image_path IS NOT NULL OR thumb_path IS "
      "NOT NULL"));
  std::vector<std::string> paths;
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) break;
    auto image = TRY(stmt.get_opt_text(0));
    auto thumb = TRY(stmt.get_opt_text(1));
    if (image) paths.emplace_back(*image);
    if (thumb) paths.emplace_back(*thumb);
  }
  return paths;
}

Result<void> purge_orphan_tag_links(Connection& conn) {
  auto stmt =
      TRY(conn.prepare("DELETE FROM clip_tags WHERE clip_id NOT IN (SELECT id FROM clips)"));
  TRY(stmt.execute());
  return {};
}

Result<PruneResult> prune_excess(Connection& conn, std::int64_t max_unpinned) {
  auto count_stmt = TRY(conn.prepare("SELECT COUNT(*) FROM clips WHERE pinned = 0"));
  auto unpinned = TRY(detail::query_count(count_stmt));
  // A negative maximum still deletes only what exists.
  const std::int64_t over = max_unpinned < 0 ? unpinned : unpinned - max_unpinned;
  if (over < 1) return PruneResult{};
  auto paths = TRY(collect_image_paths(conn, over, std::nullopt));
  auto deleted = delete_rows(conn,
                             "DELETE FROM clips WHERE pinned = 0 AND id IN\n"
                             "         (SELECT id FROM clips WHERE pinned = 0 ORDER BY id ASC "
                             "LIMIT ?1)",
                             over);
  return finish_prune(conn, std::move(deleted), std::move(paths));
}

Result<PruneResult> prune_expired(Connection& conn, std::int64_t days) {
  // Ages beyond the range of a time stamp reach back before the epoch.
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kDayMs;
  // Example: 30 days gives a cutoff of now minus 2,592,000,000 ms. A negative count is clamped at
  // -kMaxDays so the product cannot overflow, and it puts the cutoff in the future.
  const std::int64_t cutoff = days > kMaxDays ? std::numeric_limits<std::int64_t>::min()
                                              : now_ms() - std::max(days, -kMaxDays) * kDayMs;
  auto paths = TRY(collect_image_paths(conn, kNoLimit, cutoff));
  auto deleted =
      delete_rows(conn, "DELETE FROM clips WHERE pinned = 0 AND created_at < ?1", cutoff);
  return finish_prune(conn, std::move(deleted), std::move(paths));
}

}  // namespace db
