#pragma once
// For tests that run the real tavrin_app in a private X session: its data
// directory under the session's XDG_DATA_HOME, and what it logged there.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrin_test {

inline std::filesystem::path app_data_dir() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.tavrin.app";
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every log file of the data directory, one after the other.
inline std::string app_logs() {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(app_data_dir() / "logs", ec))
    all += read_file(e.path());
  return all;
}

}  // namespace tavrin_test
