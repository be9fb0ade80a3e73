#pragma once
// Internal to the GTK shell: the threads that run page commands and the
// asynchronous runtime.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::gtk {

// A few threads that run queued tasks: page commands (so a slow command never
// freezes a window) and the asynchronous runtime. An exception escaping a task
// is logged and dropped, so one faulty task never ends the process.
//
// `threads` run from the start. With `max_threads` above that, a task posted
// while every thread is busy starts one more, up to `max_threads`; such a
// thread ends once it has had nothing to do for a while. So tasks that wait
// long on the network do not hold back the ones behind them.
// Threads of the asynchronous runtime at most, each waiting on one request.
inline constexpr unsigned kMostNetworkWaits = 32;

class WorkerPool {
 public:
  WorkerPool(std::string name, unsigned threads, unsigned max_threads = 0);
  ~WorkerPool();
  void post(std::function<void()> task);

 private:
  void work(bool extra);

  std::string name_;
  unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable extras_ended_;
  std::deque<std::function<void()>> tasks_;
  unsigned idle_ = 0;    // threads waiting for a task
  unsigned extras_ = 0;  // threads started beyond `threads`, detached
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::gtk
