#pragma once
// Internal to the GTK shell: the queues of work that leaves the main thread
// (page commands, the asynchronous runtime, blocking work).
//
// Every queue is served by one set of threads, GLib's shared pool: a task
// that finds no idle thread starts one, and a thread idle for a while ends, so
// a quiet application holds no worker threads. Each queue runs at most its
// own number of tasks at once: tasks that wait long on the network never take
// the threads of page commands, and a task that waits on work of another
// queue never waits for a thread of its own. An exception escaping a task is
// logged and dropped, so one faulty task never ends the process.

#include <glib.h>

#include <functional>
#include <string>

namespace platform::gtk {

// Tasks of the asynchronous runtime at once at most, each waiting on one request.
inline constexpr unsigned kMostNetworkWaits = 32;

class TaskQueue {
 public:
  // Any thread may post.
  TaskQueue(std::string name, unsigned most_at_once);
  // Runs the tasks still queued and waits for every task to end.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(std::function<void()> task);

 private:
  static void run(gpointer task, gpointer self);

  std::string name_;
  GThreadPool* pool_;  // owned
};

}  // namespace platform::gtk
