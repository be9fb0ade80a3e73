#pragma once
// A program's processes as the benchmarks follow them: the children of a
// process, and the CPU time a process and all its descendants (the web and
// network processes of a web view) have spent, read from /proc.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> kids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_file(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(std::stoi(name));
  }
  return kids;
}

// `pid` and all its descendants, `pid` first.
inline std::vector<pid_t> process_tree(pid_t pid) {
  std::vector<pid_t> all{pid};
  for (std::size_t i = 0; i < all.size(); ++i)
    for (pid_t kid : children_of(all[i])) all.push_back(kid);
  return all;
}

// Milliseconds on a CPU so far of the living threads of `pid` and its
// descendants (schedstat: nanoseconds, unlike the clock ticks of stat).
inline double tree_cpu_ms(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (pid_t p : process_tree(pid)) {
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      unsigned long long on_cpu = 0;
      std::ifstream stat(task.path() / "schedstat");
      if (stat >> on_cpu) total += on_cpu / 1e6;
    }
  }
  return total;
}

}  // namespace bench
