// The writer thread behind logging::write, and the wait for what it still holds.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kit/shared_kit/logging_internal.hpp"

namespace logging::detail {

using std::chrono::milliseconds;
using std::chrono::system_clock;

namespace {

// Lines waiting for the writer; a caller blocks only when this many are queued.
constexpr std::size_t kQueueCapacity = 8192;

// Lines handed to the writer thread, and lines it has put in the file.
std::atomic<std::uint64_t> g_submitted{0};
std::atomic<std::uint64_t> g_written{0};
std::atomic<long> g_writer_tid{0};

long current_tid() {
  return static_cast<long>(::syscall(SYS_gettid));
}

}  // namespace

bool drain(milliseconds timeout) {
  if (current_tid() == g_writer_tid.load(std::memory_order_relaxed)) return true;
  const std::uint64_t target = g_submitted.load(std::memory_order_acquire);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const std::int64_t limit_ns = static_cast<std::int64_t>(timeout.count()) * 1'000'000;
  while (g_written.load(std::memory_order_acquire) < target) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t waited =
        (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
    if (waited >= limit_ns) return false;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

LineWriter::LineWriter(std::shared_ptr<DailyFileSink> sink) : sink_(std::move(sink)) {
  std::thread([this] { run(); }).detach();
}

void LineWriter::hand_in(Level level, std::string text) {
  const auto now = system_clock::now();
  g_submitted.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kQueueCapacity; });
    queue_.push_back({now, level, std::move(text)});
    lock.unlock();
    ready_.notify_one();
  } catch (...) {
    // A line that never reached the queue counts as written, or drain would wait for it.
    g_written.fetch_add(1, std::memory_order_release);
  }
}

void LineWriter::run() {
  g_writer_tid.store(current_tid(), std::memory_order_relaxed);
  ::pthread_setname_np(::pthread_self(), "log-writer");
  for (;;) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    Line line = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    room_.notify_one();
    try {
      sink_->write(line.time, line.level, line.text);
    } catch (...) {
      // A line that cannot be written is dropped.
    }
    g_written.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace logging::detail
