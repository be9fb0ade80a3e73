#include "platform/gtk/task_queue.hpp"

#include <memory>
#include <mutex>

#include "kit/shared_kit/logging.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::shell"};

// How long a thread left idle by a busy moment waits for more work.
constexpr guint kIdleMs = 10'000;
// Idle threads kept for the next burst of page calls; the rest end at once.
constexpr gint kIdleThreads = 4;

// Settings of GLib's shared pool, which are process-wide.
void configure_shared_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_thread_pool_set_max_idle_time(kIdleMs);
    g_thread_pool_set_max_unused_threads(kIdleThreads);
  });
}

}  // namespace

TaskQueue::TaskQueue(std::string name, unsigned most_at_once) : name_(std::move(name)) {
  configure_shared_threads();
  // Not exclusive: the queue borrows threads of the shared pool, none of its own.
  pool_ = g_thread_pool_new(run, this, static_cast<gint>(most_at_once), FALSE, nullptr);
}

TaskQueue::~TaskQueue() {
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void TaskQueue::post(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  GError* error = nullptr;
  // Queued even when no thread could be started: the queue's next thread runs it.
  if (!g_thread_pool_push(pool_, owned.release(), &error)) {
    log.warn("no thread for a busy moment",
             {{"pool", name_}, {"error", std::string(error ? error->message : "unknown")}});
    g_clear_error(&error);
  }
}

void TaskQueue::run(gpointer task, gpointer self) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(task));
  const std::string& name = static_cast<TaskQueue*>(self)->name_;
  try {
    (*owned)();
  } catch (const std::exception& e) {
    log.error("task failed", {{"pool", name}, {"error", std::string(e.what())}});
  } catch (...) {
    log.error("task failed", {{"pool", name}, {"error", std::string("unknown exception")}});
  }
}

}  // namespace platform::gtk
