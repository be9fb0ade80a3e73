#pragma once
// Putting a verified file in place of the executable.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::updater {

// Whether a failed write was refused for want of permission (not for want of room).
bool refuses_writes(int error);
// The failure of a folder this user may not write into.
std::string not_writable(const std::filesystem::path& folder);

// A file made beside the executable, removed again unless it was renamed into place.
class TempFile {
 public:
  static std::expected<TempFile, std::string> beside(const std::filesystem::path& target);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  std::expected<void, std::string> write_all(std::string_view data);
  // Synced to disk, executable, closed.
  std::expected<void, std::string> finish();
  std::expected<void, std::string> rename_over(const std::filesystem::path& target);

 private:
  TempFile(int fd, std::string path);
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform::updater
