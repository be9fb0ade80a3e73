/*
 * Runs posted tasks on a fixed set of joined threads, plus detached extra threads that post starts
 * when the queue outgrows the idle threads. One mutex guards the queue and the idle_, extras_ and
 * stopping_ counters. The destructor waits for both kinds of thread before the members go.
 */
#include "platform/gtk/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "kit/shared_kit/logging.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::shell"};

}  // namespace

WorkerPool::WorkerPool(std::string name, unsigned threads, unsigned max_threads)
    : name_(std::move(name)), max_threads_(std::max(threads, max_threads)) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(false); });
}

void WorkerPool::work(bool extra) {
  // How long a thread started for a busy moment waits for more work.
  constexpr std::chrono::seconds kExtraIdle{10};
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || !tasks_.empty(); };
      ++idle_;
      if (extra)
        wake_.wait_for(lock, kExtraIdle, ready);
      else
        wake_.wait(lock, ready);
      --idle_;
      // Reached on stop, or for an extra thread after its idle wait with nothing queued; while
      // tasks remain, even when stopping, threads keep draining them.
      if (tasks_.empty()) {
        if (extra && --extras_ == 0) extras_ended_.notify_all();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log.error("task failed", {{"pool", name_}, {"error", std::string(e.what())}});
    } catch (...) {
      log.error("task failed", {{"pool", name_}, {"error", std::string("unknown exception")}});
    }
  }
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  lock.unlock();
  for (auto& t : threads_) t.join();
  lock.lock();
  // Extra threads are detached and still use this, so the members must outlive the last of them.
  extras_ended_.wait(lock, [this] { return extras_ == 0; });
}

void WorkerPool::post(std::function<void()> task) {
  bool grow = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // With threads 2, max 4 and both threads busy, idle_ is 0, so one queued task starts an extra
    // thread.
    if (tasks_.size() > idle_ && threads_.size() + extras_ < max_threads_) {
      ++extras_;
      grow = true;
    }
  }
  wake_.notify_one();
  if (!grow) return;
  try {
    std::thread([this] { work(true); }).detach();
  } catch (const std::system_error& e) {
    // The task still runs on a thread of the pool, only later.
    std::lock_guard lock(mutex_);
    if (--extras_ == 0) extras_ended_.notify_all();
    log.warn("no thread for a busy moment", {{"pool", name_}, {"error", std::string(e.what())}});
  }
}

}  // namespace platform::gtk
