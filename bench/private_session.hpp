#pragma once
// Benchmarks never run on the user's desktop or history: a benchmark starts
// itself again inside a private X session (scripts/xsession, whose path the
// build gives as TAVRIN_XSESSION) with its own HOME and data directory.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Returns once inside the private session. Outside it, runs this program
// again inside one with the same arguments and does not return.
inline void enter_private_session(int argc, char** argv, const char* name) {
  if (std::getenv("TAVRIN_BENCH_SESSION")) return;
  ::setenv("TAVRIN_BENCH_SESSION", "1", 1);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> args{const_cast<char*>(TAVRIN_XSESSION), self.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(TAVRIN_XSESSION, args.data());
  std::fprintf(stderr, "%s: cannot start scripts/xsession\n", name);
  std::exit(1);
}

}  // namespace bench
