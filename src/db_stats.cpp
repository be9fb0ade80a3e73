#include <system_error>

#include <sys/stat.h>

#include "kit/shared_kit/try.hpp"
#include "src/db.hpp"
#include "src/db_rows.hpp"

namespace db {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

Result<std::int64_t> count_since(Connection& conn, std::int64_t since_ms) {
  auto stmt = TRY(conn.prepare("SELECT COUNT(*) FROM clips WHERE created_at >= ?1"));
  TRY(stmt.bind(1, since_ms));
  return detail::query_count(stmt);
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
  stats.total = TRY(count_clips(conn));
  stats.day = TRY(count_since(conn, now - kDayMs));
  stats.week = TRY(count_since(conn, now - 7 * kDayMs));

  auto top = TRY(conn.prepare(
      "SELECT source_app, COUNT(*) c FROM clips GROUP BY source_app ORDER BY c DESC LIMIT 5"));
  for (;;) {
    auto row = top.step();
    if (!row || !*row) break;
    auto app = top.get_text(0);
    auto count = top.get_i64(1);
    if (!app || !count) continue;
    stats.top_apps.emplace_back(std::string{*app}, *count);
  }

  stats.db_bytes = file_size_followed(data_dir / "tavrin_app.db");
  stats.images_bytes = folder_bytes(data_dir / "images");
  return stats;
}

}  // namespace db
