#include "src/tray_menu.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"

namespace tray_menu {

std::atomic<std::uint64_t> TRAY_MENU_GEN{0};
std::atomic<std::int64_t> TRAY_WEBVIEW_TOUCH{0};

namespace {

using namespace std::chrono_literals;

const logging::Target log{"shared_kit::tray_menu"};

constexpr auto kWatchdogDelay = 3s;
constexpr const char* kFitScript = "window.__tvTrayFit && window.__tvTrayFit();";
constexpr auto kKnockEvery = 100ms;
constexpr auto kKnockFor = 5s;

// A rebuilt window waits for its page's first size report before it is shown:
// the new page hides its own window while it loads, so an earlier show would
// be undone at once.
struct PendingShow {
  platform::App* app = nullptr;
  TrayMenuConfig config{};
  // The window being replaced; a late report of its page shows nothing.
  std::weak_ptr<platform::Window> replaced;
  std::uint64_t id = 0;  // tells this show from a later one
};
std::mutex g_pending_mutex;
std::optional<PendingShow> g_pending;
std::uint64_t g_pending_ids = 0;

// Arms the show and answers its id.
std::uint64_t arm_pending_show(platform::App& app, const TrayMenuConfig& config,
                               std::shared_ptr<platform::Window> replaced) {
  std::lock_guard lock(g_pending_mutex);
  g_pending = PendingShow{&app, config, replaced, ++g_pending_ids};
  return g_pending->id;
}

void cancel_pending_show() {
  std::lock_guard lock(g_pending_mutex);
  g_pending.reset();
}

// Cancels the show `id` when no later one has replaced it.
void disarm_pending_show(std::uint64_t id) {
  std::lock_guard lock(g_pending_mutex);
  if (g_pending && g_pending->id == id) g_pending.reset();
}

bool still_pending(std::uint64_t id) {
  std::lock_guard lock(g_pending_mutex);
  return g_pending && g_pending->id == id;
}

// Whether a report of `window` releases the pending show: one of the rebuilt
// menu window, not a late one of the window it replaced.
bool releases(const PendingShow& pending, const platform::Window& window) {
  if (window.label() != pending.config.label) return false;
  auto old = pending.replaced.lock();
  return !old || old.get() != &window;
}

// The pending show that a report of `window` releases, taken out.
std::optional<PendingShow> take_pending_show(const platform::Window& window) {
  std::lock_guard lock(g_pending_mutex);
  if (!g_pending || !releases(*g_pending, window)) return std::nullopt;
  return std::exchange(g_pending, std::nullopt);
}

// The menu window whose page has reported its size since the window was
// built. Until then its page may still be loading, and a loading page hides
// its own window once it runs: a show before that would be undone at once.
std::atomic<const platform::Window*> g_ready_page{nullptr};

// Asks the page of `window` to report its size until the pending show `id`
// has been released or replaced; a page that never answers leaves it
// disarmed, so no later report shows the menu out of the blue.
void knock_until_shown(const std::shared_ptr<platform::Window>& window, std::uint64_t id) {
  for (auto waited = 0ms; waited < kKnockFor && still_pending(id); waited += kKnockEvery) {
    (void)window->eval(kFitScript);
    std::this_thread::sleep_for(kKnockEvery);
  }
  disarm_pending_show(id);
}

// Where the menu was last put, as asked of the window manager. A size report
// keeps this bottom edge: the window's own geometry reads lag behind moves
// and resizes still on their way through the X server, and a burst of
// reports would otherwise walk the menu away from the pointer.
struct Placement {
  std::weak_ptr<platform::Window> window;
  std::int32_t x = 0;
  double bottom = 0;
  double height = 0;  // physical
};
std::mutex g_placement_mutex;
Placement g_placement;

void note_placement(Placement placement) {
  std::lock_guard lock(g_placement_mutex);
  g_placement = std::move(placement);
}

std::optional<Placement> placement_of(const platform::Window& window) {
  std::lock_guard lock(g_placement_mutex);
  if (g_placement.window.lock().get() != &window) return std::nullopt;
  return g_placement;
}

std::int32_t cut(double v) {
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// A thread that cannot be started leaves the menu without its watchdog or
// recovery: a fatal internal error, written as the logging's "panic: " line.
void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    try {
      throw std::runtime_error("failed to spawn thread");
    } catch (...) {
      std::terminate();
    }
  }
}

void watchdog(platform::App* app, TrayMenuConfig config, std::int64_t shown_at,
              std::uint64_t generation) {
  std::this_thread::sleep_for(kWatchdogDelay);
  if (page_answered(shown_at, generation)) return;
  log.error(fmt::format(
      "tray-menu webview stale (no heartbeat since show at {}), recreating window", shown_at));
  recover_tray_menu_async(*app, config);
}

}  // namespace

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

bool page_answered(std::int64_t shown_at, std::uint64_t generation) {
  const auto touch = TRAY_WEBVIEW_TOUCH.load(std::memory_order_acquire);
  const auto current = TRAY_MENU_GEN.load(std::memory_order_acquire);
  return touch >= shown_at || current != generation;
}

std::expected<std::shared_ptr<platform::Window>, std::string> build_tray_menu_window(
    platform::App& app, const TrayMenuConfig& config) {
  platform::WindowConfig w;
  w.label = config.label;
  w.url = config.page_url;
  w.title = config.title;
  w.width = config.width;
  w.height = config.height;
  w.visible = false;
  w.decorations = false;
  w.resizable = false;
  w.always_on_top = true;
  w.transparent = true;
  w.corner_radius = 9;  // the page's menu box: var(--radius-md)
  w.focus_on_show = false;
  w.shadow = false;
  // A menu, not a task: it has no place in the panel's list of windows.
  w.skip_taskbar = true;
  g_ready_page = nullptr;
  return app.create_window(w);
}

platform::PhysicalPosition menu_position(platform::PhysicalPosition pointer,
                                         const std::optional<platform::Monitor>& monitor,
                                         platform::PhysicalSize size) {
  double x = pointer.x, y = pointer.y;
  if (monitor) {
    const double mx = monitor->origin.x, my = monitor->origin.y;
    const double mw = monitor->size.width, mh = monitor->size.height;
    const double s = monitor->scale_factor;
    const double w = size.width, h = size.height;
    if (y + h > my + mh - 48 * s) y = y - h - 8;
    if (x + w > mx + mw) x = mx + mw - w - 4;
  }
  return {cut(x), cut(y)};
}

void position_and_show_tray_menu(platform::App& app, platform::Window& window,
                                 const TrayMenuConfig& config) {
  auto pointer = app.cursor_position();
  if (!pointer) {
    log.error(fmt::format("tray-menu cursor_position failed: {}", pointer.error()));
    return;
  }
  // The monitor under the pointer, where the menu opens; the window's own
  // monitor only when the pointer's cannot be told.
  std::optional<platform::Monitor> monitor;
  if (auto under = app.monitor_from_point(*pointer); under && *under) monitor = *under;
  if (!monitor) {
    if (auto own = window.current_monitor(); own && *own) monitor = *own;
  }
  const double s = monitor ? monitor->scale_factor : 1.0;
  const auto size = window.outer_size().value_or(platform::PhysicalSize{
      static_cast<std::uint32_t>(config.width * s), static_cast<std::uint32_t>(config.height * s)});
  const auto at = menu_position(*pointer, monitor, size);
  if (auto moved = window.set_position(at); !moved)
    log.error(fmt::format("tray-menu set_position failed: {}", moved.error()));
  else if (auto self = app.get_window(window.label()); self.get() == &window)
    note_placement(
        {self, at.x, static_cast<double>(at.y) + size.height, static_cast<double>(size.height)});
  if (auto shown = window.show(); !shown)
    log.error(fmt::format("tray-menu show failed: {}", shown.error()));
  if (auto focused = window.set_focus(); !focused)
    log.error(fmt::format("tray-menu set_focus failed: {}", focused.error()));
}

void show_tray_menu(platform::App& app) {
  log.info("show_tray_menu invoked");
  auto window = app.get_window(kConfig.label);
  if (!window) {
    log.warn(fmt::format("tray-menu window `{}` not found", kConfig.label));
    return;
  }
  // This click decides the show: a rebuilt window waiting for its page needs no show of its own.
  cancel_pending_show();
  const bool ready = g_ready_page.load() == window.get();
  std::uint64_t pending = 0;
  if (ready)
    position_and_show_tray_menu(app, *window, kConfig);
  else
    pending = arm_pending_show(app, kConfig, nullptr);  // shown at the page's first report
  const auto shown_at = now_ms();
  const auto generation = TRAY_MENU_GEN.load(std::memory_order_acquire);
  if (auto fit = window->eval(kFitScript); !fit)
    log.warn(fmt::format("tray-menu fit eval dispatch failed: {}", fit.error()));
  spawn_detached(
      [app = &app, shown_at, generation] { watchdog(app, kConfig, shown_at, generation); });
  if (!ready) spawn_detached([window, pending] { knock_until_shown(window, pending); });
}

std::expected<std::shared_ptr<platform::Window>, std::string> recreate_tray_menu_sync(
    platform::App& app, const TrayMenuConfig& config) {
  if (auto old = app.get_window(config.label)) {
    std::expected<void, std::string> gone;
    app.run_on_main([&] { gone = old->destroy(); });
    if (!gone) log.error(fmt::format("tray-menu destroy failed: {}", gone.error()));
    old.reset();
    for (int check = 0; check < 100 && app.get_window(config.label); ++check)
      std::this_thread::sleep_for(10ms);
  }
  std::expected<std::shared_ptr<platform::Window>, std::string> made;
  app.run_on_main([&] { made = build_tray_menu_window(app, config); });
  if (!made) return made;
  TRAY_MENU_GEN.fetch_add(1, std::memory_order_release);
  return made;
}

void recover_tray_menu_async(platform::App& app, const TrayMenuConfig& config) {
  spawn_detached([app = &app, config] {
    const auto pending = arm_pending_show(*app, config, app->get_window(config.label));
    auto made = recreate_tray_menu_sync(*app, config);
    if (!made) {
      log.error(fmt::format("tray-menu window recreate failed: {}", made.error()));
      disarm_pending_show(pending);
      return;
    }
    log.info("tray-menu window recreated after webview failure");
    // The new page draws nothing while its window is hidden, so it reports
    // its size only when asked: ask until it has (or give up and leave the
    // window for the next right click).
    knock_until_shown(*made, pending);
  });
}

std::expected<void, std::string> resize_tray_menu(platform::Window& window, double width,
                                                  double height) {
  TRAY_WEBVIEW_TOUCH.store(now_ms(), std::memory_order_release);
  g_ready_page = &window;
  auto size = window.outer_size();
  if (!size) return std::unexpected(size.error());
  auto position = window.outer_position();
  if (!position) return std::unexpected(position.error());
  auto scale = window.scale_factor();
  if (!scale) return std::unexpected(scale.error());
  if (auto resized = window.set_size(width, height); !resized)
    return std::unexpected(resized.error());
  const double new_height = height * *scale;
  // The menu grows and shrinks upward: its bottom edge stays where it was
  // placed. A window never placed at the pointer is not moved: its first
  // report, due at start-up, would move it from its unmapped origin (0, 0)
  // down by the height it lost, and land after a first right click's show.
  if (auto placed = placement_of(window); placed && std::abs(placed->height - new_height) > 0.5) {
    if (window.set_position({placed->x, cut(placed->bottom - new_height)}) &&
        !placed->window.expired()) {
      placed->height = new_height;
      note_placement(std::move(*placed));
    }
  }
  if (auto pending = take_pending_show(window)) {
    pending->app->run_on_main(
        [&] { position_and_show_tray_menu(*pending->app, window, pending->config); });
  }
  return {};
}

}  // namespace tray_menu
