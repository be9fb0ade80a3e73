// The running application as the core sees it: its windows, monitors and
// pointer, events to the pages, the end of the process, and the hand-offs
// between the main thread and the others.
#include <unistd.h>

#include <cstdio>
#include <future>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "platform/gtk/shell_app.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::shell"};

}  // namespace

std::expected<std::filesystem::path, std::string> ShellApp::app_data_dir() {
  return resolve_data_dir();
}

// Looks up under windows_mutex_ because other threads query the table, and answers a shared owner
// that keeps the window alive even if forget runs meanwhile.
std::shared_ptr<GtkWin> ShellApp::find(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void ShellApp::forget(const GtkWin& window) {
  std::shared_ptr<GtkWin> keep;
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(window.label());
  // Erases only when the entry is this very object, so a newer window registered under the same
  // label is left in place.
  if (it != windows_.end() && it->second.get() == &window) {
    keep = std::move(it->second);
    windows_.erase(it);
  }
  // `keep` goes last, after the lock: it may be the final owner.
  post_to_main([keep = std::move(keep)] {});
}

std::shared_ptr<Window> ShellApp::get_window(std::string_view label) {
  return find(label);
}

// Copies the owners under the lock so callers can iterate without holding it.
std::vector<std::shared_ptr<Window>> ShellApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [_, w] : windows_) all.push_back(w);
  return all;
}

std::expected<std::shared_ptr<Window>, std::string> ShellApp::create_window(
    const WindowConfig& config) {
  // GTK objects are built on the main thread; on_main blocks until there, then the GtkWin owner is
  // converted to the Window interface.
  return on_main([&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    auto made = create_on_main(config);
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<Window>(*made);
  });
}

std::vector<Monitor> ShellApp::monitors() {
  std::vector<Monitor> all;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return all;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    // GDK gives geometry in logical pixels and an integer scale; multiplying gives physical
    // pixels, so a 1920x1080 monitor at scale 2 is reported as 3840x2160, with its origin doubled
    // as well.
    const int s = gdk_monitor_get_scale_factor(m);
    all.push_back(
        {{g.x * s, g.y * s},
         {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)},
         static_cast<double>(s)});
  }
  return all;
}

std::expected<PhysicalPosition, std::string> ShellApp::cursor_position() {
  return on_main([&]() -> std::expected<PhysicalPosition, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::unexpected(std::string("no pointer device"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Screen coordinates of GDK are in units of the screen-wide scale.
    const int s = gdk_window_get_scale_factor(gdk_get_default_root_window());
    // A pointer at (100, 50) on a scale-2 screen answers (200, 100).
    return PhysicalPosition{x * s, y * s};
  });
}

std::expected<std::optional<Monitor>, std::string> ShellApp::monitor_from_point(
    PhysicalPosition p) {
  return on_main([&]() -> std::expected<std::optional<Monitor>, std::string> {
    for (const auto& m : monitors()) {
      // Edges are summed in 64 bits so origin plus size cannot overflow; right and bottom are
      // exclusive, so a point on a shared border belongs to the monitor that starts there.
      const auto right = static_cast<std::int64_t>(m.origin.x) + m.size.width;
      const auto bottom = static_cast<std::int64_t>(m.origin.y) + m.size.height;
      if (p.x >= m.origin.x && p.x < right && p.y >= m.origin.y && p.y < bottom) return m;
    }
    // A point on no monitor is a success carrying nullopt, not an error.
    return std::optional<Monitor>{};
  });
}

std::expected<std::optional<Monitor>, std::string> ShellApp::primary_monitor() {
  return on_main([&]() -> std::expected<std::optional<Monitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    auto all = monitors();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Matches by index, relying on monitors() listing in GDK's order; with no primary or no match
    // the first monitor is answered, and nullopt when there are none.
    for (int i = 0; primary && i < static_cast<int>(all.size()); ++i)
      if (gdk_display_get_monitor(display, i) == primary) return std::optional<Monitor>{all[i]};
    if (all.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{all.front()};
  });
}

std::expected<void, std::string> ShellApp::emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) {
  // Each window's emit error is ignored, so the broadcast always reports success.
  for (auto& w : windows()) (void)w->emit(event, payload);
  return {};
}

std::expected<void, std::string> ShellApp::emit_to(std::string_view label, std::string_view event,
                                                   const nlohmann::ordered_json& payload) {
  auto w = find(label);
  if (!w) return std::unexpected(fmt::format("window `{}` not found", label));
  return w->emit(event, payload);
}

void ShellApp::exit(int code) {
  // Flushes all stdio buffers first, because _exit skips atexit handlers and static destructors.
  std::fflush(nullptr);
  ::_exit(code);
}

void ShellApp::exit_soon(int code) {
  // Two turns of the loop: the answer of the call that asked is queued on
  // the main thread just after this returns, at the default priority, and
  // goes out before a task of low priority runs.
  post_to_main([code] {
    // The callback never returns: app->exit ends the process, and the _exit below it is reached
    // only when no app is running.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* app = running_app();
          const int code = GPOINTER_TO_INT(data);
          if (app) app->exit(code);
          std::fflush(nullptr);
          ::_exit(code);
        },
        GINT_TO_POINTER(code), nullptr);
  });
}

void ShellApp::restart() {
  std::fflush(nullptr);
  // The new process must be able to take the guard at once.
  single_instance_.reset();
  // By path, not /proc/self/exe: after an installed update that names the old, deleted file.
  const std::string failed = launch_
                                 ? updater::relaunch(*launch_)
                                 : updater::relaunch({"/proc/self/exe", {program_invocation_name}});
  // Reached only when relaunch came back; its text is logged and the process ends with status 1.
  log.error("restart failed", {{"error", failed}});
  ::_exit(1);
}

void ShellApp::post_to_main(std::function<void()> task) {
  // GLib carries only a raw pointer, so the task moves to the heap; release() hands it to GLib,
  // and the destroy notify deletes it after its single run or when the source is dropped unrun.
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>> drop(static_cast<std::function<void()>*>(data));
      });
}

void ShellApp::run_on_main(std::function<void()> task) {
  // On the main thread the task runs inline: waiting for a posted task there would block the very
  // loop that must run it.
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // The by-reference captures stay valid because this frame blocks on the future until the task
  // has run.
  post_to_main([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void ShellApp::spawn(std::function<void()> task) {
  // Without an async pool the task is silently dropped; post_blocking below behaves the same way.
  if (async_tasks_) async_tasks_->post(std::move(task));
}

void ShellApp::post_blocking(std::function<void()> job) {
  if (blocking_tasks_) blocking_tasks_->post(std::move(job));
}

void ShellApp::deliver(GtkWin& window, WindowEvent& event) {
  // Events are dropped when no handler was set.
  if (on_event_) on_event_(*this, window, event);
}

}  // namespace platform::gtk
