#pragma once
// A temporary data directory per test and a raw row writer for fixtures that
// need chosen time stamps, pin flags or image paths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "src/db.hpp"
#include "tests/support/temp_dir.hpp"

namespace db_test {

using test_support::TempDir;

struct Row {
  std::string type = "text";
  std::string text;
  std::string source_app;
  std::int64_t created_at = 0;
  bool pinned = false;
  std::optional<std::string> image_path;
  std::optional<std::string> thumb_path;
};

inline std::int64_t insert_row(db::Connection& conn, const Row& row) {
  auto stmt = conn.prepare(
      "INSERT INTO clips (type, text, source_app, created_at, pinned, image_path, thumb_path) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind(1, row.type));
  EXPECT_TRUE(stmt->bind(2, row.text));
  EXPECT_TRUE(stmt->bind(3, row.source_app));
  EXPECT_TRUE(stmt->bind(4, row.created_at));
  EXPECT_TRUE(stmt->bind(5, std::int64_t{row.pinned ? 1 : 0}));
  EXPECT_TRUE(stmt->bind_opt(6, row.image_path));
  EXPECT_TRUE(stmt->bind_opt(7, row.thumb_path));
  EXPECT_TRUE(stmt->execute().has_value());
  return conn.last_insert_rowid();
}

inline std::int64_t scalar(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message);
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row);
  auto value = stmt->get_i64(0);
  return value ? *value : -1;
}

inline db::Connection open_db(const std::filesystem::path& dir) {
  auto conn = db::open(dir);
  if (!conn) {
    ADD_FAILURE() << conn.error().message;
    return {};
  }
  return std::move(*conn);
}

// Writes `entries` texts of about 1 KB, closes the database and overwrites one
// table page in the middle of the file, so reading the rows fails part-way
// with SQLITE_CORRUPT.
inline void write_damaged_history(const std::filesystem::path& dir, int entries) {
  {
    auto conn = open_db(dir);
    for (int i = 0; i < entries; ++i) {
      insert_row(conn, Row{.text = std::to_string(i) + std::string(1000, 'x'), .created_at = i});
    }
  }
  std::fstream file(dir / "tavrin_app.db", std::ios::in | std::ios::out | std::ios::binary);
  unsigned char header[100] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  const std::size_t page_size = header[16] * 256u + header[17];
  const auto bytes = std::filesystem::file_size(dir / "tavrin_app.db");
  const std::size_t pages = bytes / page_size;
  // The first table-leaf page from the middle on holds entries.
  for (std::size_t page = pages / 2; page < pages; ++page) {
    file.seekg(static_cast<std::streamoff>(page * page_size));
    char type = 0;
    file.read(&type, 1);
    if (type != 0x0d) continue;
    file.seekp(static_cast<std::streamoff>(page * page_size));
    const std::string garbage(page_size, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    return;
  }
  ADD_FAILURE() << "no table page found to damage";
}

}  // namespace db_test
