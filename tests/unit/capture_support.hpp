#pragma once
// Helpers shared by the engine's unit tests: a private temporary folder and a
// look into the log files written there.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/shared_kit/logging.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace engine_test {

using test_support::TempDir;

// Every log file of `dir`, concatenated in name order.
inline std::string read_logs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// The log folder of this test process; logging starts once, on first use.
inline const std::filesystem::path& log_dir() {
  static TempDir dir;
  static const bool started = [] {
    logging::init(dir.path(), "tavrin_app", "trace");
    return true;
  }();
  (void)started;
  return dir.path();
}

// Ends a death-test child at once (its capture threads never stop) without
// leaving its log folder behind.
[[noreturn]] inline void exit_child(int code) {
  std::error_code ignored;
  std::filesystem::remove_all(log_dir(), ignored);
  std::_Exit(code);
}

// What is logged from now on: lines written before the mark are not looked at.
class LogMark {
 public:
  LogMark() : offset_(read_logs(log_dir()).size()) {}

  std::string since() const {
    const std::string all = read_logs(log_dir());
    return all.size() > offset_ ? all.substr(offset_) : std::string();
  }
  bool contains(std::string_view needle) const { return since().find(needle) != std::string::npos; }

  // Waits up to `limit` for `needle` to be logged after the mark. The limit
  // only ends a failing wait: it is far beyond what a busy machine needs.
  bool wait_for(std::string_view needle,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (contains(needle)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

 private:
  std::size_t offset_;
};

// The names of this process's threads.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Polls `done` until it holds or `limit` passes (as generous as wait_for's).
using tavrin_test::eventually;

}  // namespace engine_test
