// Copies lost while the store is taken from under the writer: 2,000 copies
// 100 ms apart reach the capture pipeline (reader and clip writer) while
// another writer holds the store twice for 30 s, the data folder's disk is
// full once for 20 s, and five loops of the command-line tool read the same
// history. Prints the copies lost (goal 0) and the size of the write-ahead log.
//
// Usage: bench_store_soak [copies]
// It runs itself inside a private X session (scripts/xsession); the data
// folder is a small file system of its own (root only, in a mount namespace of
// this process), else the full disk is left out and said so.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/capture_bench.hpp"
#include "bench/private_session.hpp"
#include "kit/shared_kit/logging.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/writer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::int64_t bytes_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// A small file system of its own for the data folder, seen only by this
// process: it goes with the process however the bench ends.
bool mount_small_disk(const std::filesystem::path& dir) {
  return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tavrin-soak", dir.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0;
}

void fill(const std::filesystem::path& filler) {
  const std::string block(1 << 16, 'x');
  {
    std::ofstream out(filler, std::ios::binary);
    while (out.write(block.data(), block.size())) out.flush();
  }
  for (std::size_t size = 32768; size > 0; size /= 2)
    std::ofstream(filler, std::ios::binary | std::ios::app)
        .write(block.data(), static_cast<std::streamsize>(size));
}

// The store's trials, at fixed moments from the start of the copies.
class Trials {
 public:
  Trials(std::filesystem::path data_dir, bool disk)
      : data_dir_(std::move(data_dir)), disk_(disk), thread_([this] { run(); }) {}
  ~Trials() {
    stopping_ = true;
    thread_.join();
  }
  std::int64_t largest_wal() const { return largest_wal_; }

 private:
  // Waits until `at` from the start, sampling the log's size meanwhile; false when stopping.
  bool until(std::chrono::seconds at) {
    while (Clock::now() < start_ + at) {
      if (stopping_) return false;
      largest_wal_ =
          std::max<std::int64_t>(largest_wal_, bytes_of(data_dir_ / "tavrin_app.db-wal"));
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  bool hold_store(std::chrono::seconds from, std::chrono::seconds to) {
    if (!until(from)) return false;
    auto holder = db::open(data_dir_);
    const bool held = holder && holder->execute_batch("BEGIN IMMEDIATE");
    std::printf("  %3lld s: another writer holds the store%s\n",
                static_cast<long long>(from.count()), held ? "" : " (could not take it)");
    const bool going_on = until(to);
    if (held) (void)holder->execute_batch("ROLLBACK");
    std::printf("  %3lld s: it lets go\n", static_cast<long long>(to.count()));
    return going_on;
  }

  void run() {
    if (!hold_store(15s, 45s)) return;
    if (disk_) {
      if (!until(65s)) return;
      const auto filler = data_dir_ / "filler";
      fill(filler);
      std::printf("   65 s: the disk is full\n");
      const bool going_on = until(85s);
      std::filesystem::remove(filler);
      std::printf("   85 s: room again\n");
      if (!going_on) return;
    }
    if (!hold_store(110s, 140s)) return;
    until(100000s);
  }

  std::filesystem::path data_dir_;
  bool disk_;
  const Clock::time_point start_ = Clock::now();
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> largest_wal_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_store_soak");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

  const std::filesystem::path data_dir =
      std::filesystem::path(std::getenv("HOME")) / "bench-store-soak";
  std::filesystem::create_directories(data_dir);
  // Before any thread: a new mount namespace needs a process of one thread.
  const bool disk = mount_small_disk(data_dir);
  // Beside the data folder, so the writer's lines outlive the full disk.
  const auto log_dir = std::filesystem::path(std::getenv("HOME")) / "bench-store-soak-logs";
  logging::init(log_dir, "tavrin_app", "info");
  auto copier = bench::start_capture(data_dir);
  if (!copier) return 1;

  std::printf("%d copies 100 ms apart, five tool loops, the store held 2 x 30 s%s\n", copies,
              disk ? ", the disk full 20 s" : " (not root: no full disk)");
  const auto start = Clock::now();
  long tool_runs = 0;
  std::int64_t largest_wal = 0;
  std::set<std::string> got;
  {
    bench::ToolLoops tools(data_dir);
    Trials trials(data_dir, disk);
    copier->run("storesoak", copies, 100ms, 1s);
    // What still waits is stored once the last trial is over.
    got = bench::recorded(data_dir, "storesoak");
    tool_runs = tools.runs();
    largest_wal = trials.largest_wal();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string missing;
  int lost = 0;
  for (int i = 0; i < copies; ++i) {
    if (got.contains(fmt::format("storesoak {}", i))) continue;
    ++lost;
    if (lost <= 20) missing += fmt::format(" {}", i);
  }
  std::printf("copies lost: %d of %d (goal 0) in %.0f s; tool runs meanwhile: %ld\n", lost, copies,
              seconds, tool_runs);
  if (lost > 0) std::printf("  lost (copy number, the first 20):%s\n", missing.c_str());
  std::string lines;
  for (const auto& file : std::filesystem::directory_iterator(log_dir))
    lines += (std::ostringstream() << std::ifstream(file.path()).rdbuf()).str();
  const auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = lines.find(needle); at != std::string::npos; at = lines.find(needle, at + 1))
      ++n;
    return n;
  };
  std::printf("writer: %zu lines \"clips waiting for the store\", %zu \"clip not stored\"\n",
              count("clips waiting for the store"), count("clip not stored"));
  std::printf("write-ahead log: largest %.0f KiB, at the end %.0f KiB; database %.0f KiB\n",
              static_cast<double>(largest_wal) / 1024,
              static_cast<double>(bytes_of(data_dir / "tavrin_app.db-wal")) / 1024,
              static_cast<double>(bytes_of(data_dir / "tavrin_app.db")) / 1024);
  std::fflush(stdout);
  // The capture threads run for the life of the process.
  std::_Exit(0);
}
