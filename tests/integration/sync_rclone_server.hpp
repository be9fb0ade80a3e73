#pragma once
// A real WebDAV server for tests: `rclone serve webdav` on 127.0.0.1 with a
// user and a password, serving a temporary folder. Started by the
// constructor, which waits for rclone's "started on" line to learn the port
// (rclone binds port 0 itself); stopped by its process id in the destructor.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace sync_test {

class RcloneWebDav {
 public:
  RcloneWebDav(std::string user, std::string password);
  ~RcloneWebDav();
  RcloneWebDav(const RcloneWebDav&) = delete;
  RcloneWebDav& operator=(const RcloneWebDav&) = delete;

  // "http://127.0.0.1:PORT/"; empty when the server did not start.
  const std::string& url() const { return url_; }
  // The folder on disk that the server serves.
  const std::filesystem::path& root() const { return served_; }
  // What rclone wrote to its standard error so far.
  std::string output() const;

 private:
  std::filesystem::path temp_;
  std::filesystem::path served_;
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string url_;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread drain_;
};

}  // namespace sync_test
