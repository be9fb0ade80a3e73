#pragma once
// Helpers of the sync tests: environment variables set for one scope, and the
// log lines the code under test wrote.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "kit/shared_kit/logging.hpp"

namespace sync_test {

// Sets (or with nullopt unsets) a variable and restores its old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The process's log, written to a temporary folder at every level.
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture capture;
    return capture;
  }

  // A position in the log; `settled_text(from)` answers only what came later.
  std::size_t position() { return settled_text().size(); }

  // Everything logged so far (from `from` on): writes a marker and waits until the writer
  // thread has put it into the file, so all earlier lines are there too.
  std::string settled_text(std::size_t from = 0) {
    const std::string marker = "log-marker-" + std::to_string(++markers_);
    logging::write(logging::Level::Info, "test", marker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::string text = read_all();
      if (text.find(marker) != std::string::npos || std::chrono::steady_clock::now() > deadline)
        return from < text.size() ? text.substr(from) : std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  LogCapture() {
    dir_ =
        std::filesystem::temp_directory_path() / ("tavrin-sync-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    logging::init(dir_, "tavrin_sync_test", "trace");
  }
  ~LogCapture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string read_all() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

  std::filesystem::path dir_;
  std::atomic<int> markers_{0};
};

}  // namespace sync_test
