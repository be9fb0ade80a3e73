// The plain-text export of the whole history. The export holds everything the
// user ever copied, so it is created private to its user, and it replaces the
// file at its path only once every byte of it is safely on disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kit/shared_kit/try.hpp"
#include "src/db.hpp"

namespace db {
namespace {

namespace fs = std::filesystem;

using Failure = std::unexpected<std::string>;

Failure os_failure(int error) {
  return Failure{std::string{std::strerror(error)}};
}

void append_decimal(std::string& out, std::int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::expected<void, std::string> write_chunks(int fd, std::span<const std::string> chunks) {
  for (const std::string& chunk : chunks) {
    if (!write_all(fd, chunk)) return os_failure(errno);
  }
  return {};
}

// A device or a pipe ("/dev/stdout", a FIFO) has no older content to keep and
// cannot be replaced by a rename: it is written as it is.
std::expected<void, std::string> write_in_place(const fs::path& target,
                                                std::span<const std::string> chunks) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  auto written = write_chunks(fd, chunks);
  if (::close(fd) != 0 && written) return os_failure(errno);
  return written;
}

// Written to a private temporary file beside the target and renamed over it
// only when every byte reached the disk: a full disk or a crash leaves the
// older file whole.
std::expected<void, std::string> replace_file(const fs::path& target,
                                              std::span<const std::string> chunks) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path{"."};
  std::string temp = (folder / ".tavrin-export-XXXXXX").native();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return os_failure(errno);
  auto written = write_chunks(fd, chunks);
  if (written && ::fsync(fd) != 0) written = os_failure(errno);
  if (::close(fd) != 0 && written) written = os_failure(errno);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = os_failure(errno);
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

std::expected<std::size_t, std::string> export_all_texts(Connection& conn,
                                                         const std::filesystem::path& path) {
  // With no file of its own (an in-memory store) there is nothing to guard.
  const fs::path db_file = conn.file_path();
  fs::path target = path;
  if (!db_file.empty()) target = TRY(output_path(db_file.parent_path(), path));
  struct stat target_stat {};
  const bool exists = ::stat(target.c_str(), &target_stat) == 0;
  if (exists && S_ISDIR(target_stat.st_mode)) return os_failure(EISDIR);

  auto stmt =
      TRY(conn.prepare("SELECT id, type, text, source_app, created_at FROM clips ORDER BY id ASC"));
  // The export is built in memory in fixed-size chunks: one growing string
  // would copy a large history over and over as it reallocates.
  constexpr std::size_t kChunk = 8u << 20;
  std::vector<std::string> chunks(1);
  chunks.back().reserve(kChunk);
  std::size_t count = 0;
  for (;;) {
    // A failed step (a damaged file, say) is not the end of the rows: a partial
    // export must never pass for the whole history.
    if (!TRY(stmt.step())) break;
    auto id = stmt.get_i64(0);
    auto type = stmt.get_text(1);
    auto text = stmt.get_text(2);
    auto app = stmt.get_text(3);
    auto created = stmt.get_i64(4);
    if (!id || !type || !text || !app || !created) continue;
    const std::size_t block = type->size() + app->size() + text->size() + 64;
    if (chunks.back().size() + block > chunks.back().capacity() && !chunks.back().empty()) {
      chunks.emplace_back().reserve(std::max(kChunk, block));
    }
    // "[{id}] {type} | {app} | {created_at}\n{text}\n---\n"
    std::string& buffer = chunks.back();
    buffer += '[';
    append_decimal(buffer, *id);
    buffer += "] ";
    buffer += *type;
    buffer += " | ";
    buffer += *app;
    buffer += " | ";
    append_decimal(buffer, *created);
    buffer += '\n';
    buffer += *text;
    buffer += "\n---\n";
    ++count;
  }
  TRY(exists && !S_ISREG(target_stat.st_mode) ? write_in_place(target, chunks)
                                              : replace_file(target, chunks));
  return count;
}

}  // namespace db
