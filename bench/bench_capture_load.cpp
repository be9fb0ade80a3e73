// Copies lost under load: one X client takes the clipboard again and again
// with a new text while five loops of the command-line tool read the same
// history, and the capture pipeline (reader and clip writer) records what it
// can. A copy is lost when its text never reaches the history.
//
// Usage: bench_capture_load [copies] [--hog]
//   copies  copies of each soak (default 2000)
//   --hog   also keep every CPU this process may run on busy with spinning
//           children (run it under `taskset -c 0,1` for a busy two-core box)
// It always runs itself inside a private X session (scripts/xsession).

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/capture_bench.hpp"
#include "bench/private_session.hpp"
#include "platform/services.hpp"
#include "platform/x11/selection_owner.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/writer.hpp"
#include "tests/support/receiver.hpp"

namespace {

using namespace std::chrono_literals;
using bench::Copier;
using bench::recorded;
using bench::ToolLoops;
using Clock = std::chrono::steady_clock;

// Spinning children on every CPU this process may use.
class CpuHog {
 public:
  CpuHog() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    for (int i = 0; i < cpus; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        // Never outlives the bench, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(0);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~CpuHog() {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  std::size_t size() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

void soak(Copier& copier, const std::filesystem::path& data_dir, int copies,
          std::chrono::milliseconds spacing) {
  const std::string prefix = fmt::format("soak{}", spacing.count());
  const auto start = Clock::now();
  copier.run(prefix, copies, spacing, 1s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t got = recorded(data_dir, prefix).size();
  std::printf(
      "soak: %d copies %3lld ms apart   %5zu recorded, %4zu lost (%.2f%%) in %.0f s\n", copies,
      static_cast<long long>(spacing.count()), got, static_cast<std::size_t>(copies) - got,
      100.0 * static_cast<double>(static_cast<std::size_t>(copies) - got) / copies, seconds);
}

void bursts(Copier& copier, const std::filesystem::path& data_dir) {
  int complete = 0;
  std::string per_burst;
  for (int b = 0; b < 10; ++b) {
    const std::string prefix = fmt::format("burst{}", b);
    copier.run(prefix, 20, 20ms, 500ms);
    const std::size_t got = recorded(data_dir, prefix).size();
    if (got == 20) ++complete;
    per_burst += fmt::format(" {}", got);
    std::this_thread::sleep_for(500ms);
  }
  std::printf("bursts of 20 copies 20 ms apart: %d of 10 complete (recorded per burst:%s)\n",
              complete, per_burst.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_capture_load");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int copies = 2000;
  bool hog = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hog") == 0)
      hog = true;
    else
      copies = std::max(1, std::atoi(argv[i]));
  }

  const std::filesystem::path data_dir =
      std::filesystem::path(std::getenv("HOME")) / "bench-capture-load";
  std::filesystem::create_directories(data_dir);
  auto copier = bench::start_capture(data_dir);
  if (!copier) return 1;

  std::optional<CpuHog> cpu_hog;
  if (hog) cpu_hog.emplace();
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::printf("capture under load on %d CPUs, %zu spinning hogs, five tool loops\n",
              CPU_COUNT(&set), cpu_hog ? cpu_hog->size() : 0);
  long tool_runs = 0;
  {
    ToolLoops tools(data_dir);
    soak(*copier, data_dir, copies, 100ms);
    soak(*copier, data_dir, copies, 30ms);
    bursts(*copier, data_dir);
    tool_runs = tools.runs();
  }
  std::printf("tool runs meanwhile: %ld\n", tool_runs);
  std::fflush(stdout);
  cpu_hog.reset();
  // The capture threads run for the life of the process.
  std::_Exit(0);
}
