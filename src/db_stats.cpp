#include <system_error>

#include <sys/stat.h>

#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

Result<std::int64_t> count_since(Connection& conn, std::int64_t since_ms) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM clips WHERE created_at >= ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, since_ms); !b) return std::unexpected(b.error());
  return detail::query_count(*stmt);
}

std::int64_t file_size_followed(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

// Entries directly inside `dir`; a link counts its own size, a folder its entry size.
std::int64_t folder_bytes(const std::filesystem::path& dir) {
  std::error_code ec;
  std::int64_t total = 0;
  // The error_code forms throughout: a listing that fails part-way ends the
  // count instead of throwing out of the statistics.
  for (std::filesystem::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::int64_t>(st.st_size);
  }
  return total;
}

}  // namespace

Result<Stats> get_stats(Connection& conn, const std::filesystem::path& data_dir, std::int64_t now) {
  Stats stats;
  auto total = count_clips(conn);
  if (!total) return std::unexpected(total.error());
  stats.total = *total;
  auto day = count_since(conn, now - kDayMs);
  if (!day) return std::unexpected(day.error());
  stats.day = *day;
  auto week = count_since(conn, now - 7 * kDayMs);
  if (!week) return std::unexpected(week.error());
  stats.week = *week;

  auto top = conn.prepare(
      "SELECT source_app, COUNT(*) c FROM clips GROUP BY source_app ORDER BY c DESC LIMIT 5");
  if (!top) return std::unexpected(top.error());
  for (;;) {
    auto row = top->step();
    if (!row || !*row) break;
    auto app = top->get_text(0);
    auto count = top->get_i64(1);
    if (!app || !count) continue;
    stats.top_apps.emplace_back(std::string{*app}, *count);
  }

  stats.db_bytes = file_size_followed(data_dir / "tavrin_app.db");
  stats.images_bytes = folder_bytes(data_dir / "images");
  return stats;
}

}  // namespace db
