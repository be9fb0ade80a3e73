/*
 * Places, shows and hides the application's windows. A close request hides a window instead of
 * closing it, and so does focus loss, except that `main` stays while DRAG_SUPPRESS_UNTIL lies
 * ahead. `main` stores its position in the "window_pos" setting when it is hidden. When shown, it
 * returns to that position if a monitor lies there, and otherwise goes near the pointer. Each show
 * then holds off hiding on focus loss for kShowSuppressMs.
 */
#include "src/windows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "kit/shared_kit/text.hpp"
#include "src/db.hpp"
#include "src/focus.hpp"

namespace windows {

std::atomic<std::int64_t> DRAG_SUPPRESS_UNTIL{0};

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kQuickList = "quick-list";
constexpr platform::PhysicalSize kMainFallbackSize{800, 640};
// Deliberately taller than the configured 420 x 270: the list grows with its entries.
constexpr platform::PhysicalSize kQuickListFallbackSize{420, 520};

// Works in logical units: it wants the pointer plus 16 and caps that so the far edge stays 8
// inside the monitor, then floors the result at the monitor's origin. The floor wins for a window
// larger than the room. For example, p=1500, o=0, m=1920, w=800, s=1 gives wanted 1516 and highest
// 1112, so the result is 1112.
double place_axis(double p, double o, double m, double w, double s) {
  const double wanted = p / s + 16.0;
  const double highest = (o + m) / s - w / s - 8.0;
  const double lowest = o / s;
  return std::max(lowest, std::min(wanted, highest)) * s;
}

// Truncates toward zero and clamps to the int32 range, so the cast stays defined even for huge
// values.
std::int32_t to_i32(double v) {
  const double t = std::trunc(v);
  return static_cast<std::int32_t>(std::clamp(t, -2147483648.0, 2147483647.0));
}

// Places `window` next to the pointer; false when the pointer or its monitor is unknown.
bool move_near_pointer(platform::App& app, platform::Window& window,
                       platform::PhysicalSize fallback) {
  auto pointer = app.cursor_position();
  if (!pointer) return false;
  auto monitor = app.monitor_from_point(*pointer);
  // Both a failed lookup and a point that lies on no monitor count as unknown.
  if (!monitor || !*monitor) return false;
  // The fallback size is used only when the window's own size cannot be read.
  const auto size = window.outer_size().value_or(fallback);
  (void)window.set_position(place_near_pointer(*pointer, **monitor, size));
  return true;
}

std::optional<platform::PhysicalPosition> saved_position(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  auto conn = db::open(*dir);
  if (!conn) return std::nullopt;
  auto text = db::get_setting_str(*conn, "window_pos");
  if (!text) return std::nullopt;
  return parse_window_pos(*text);
}

}  // namespace

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

void suppress_focus_loss_for(std::int64_t ms) {
  DRAG_SUPPRESS_UNTIL.store(now_ms() + ms, std::memory_order_relaxed);
}

std::optional<platform::PhysicalPosition> parse_window_pos(std::string_view saved) {
  const auto comma = saved.find(',');
  // A text without a comma is rejected. Otherwise the split is at the first comma, so " 120 , -40
  // " reads as (120, -40).
  if (comma == std::string_view::npos) return std::nullopt;
  auto x = text::parse_decimal<std::int32_t>(text::trim(saved.substr(0, comma)));
  auto y = text::parse_decimal<std::int32_t>(text::trim(saved.substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return platform::PhysicalPosition{*x, *y};
}

platform::PhysicalPosition place_near_pointer(platform::PhysicalPosition pointer,
                                              const platform::Monitor& monitor,
                                              platform::PhysicalSize size) {
  // A scale of zero or less is read as 1, so place_axis never divides by zero.
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  return {
      to_i32(place_axis(pointer.x, monitor.origin.x, monitor.size.width, size.width, s)),
      to_i32(place_axis(pointer.y, monitor.origin.y, monitor.size.height, size.height, s)),
  };
}

void handle_window_event(platform::App& app, platform::Window& window,
                         platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  const bool is_main = window.label() == kMain;
  if (event.kind == Kind::CloseRequested) {
    // The window survives the close request; `main` saves its position before it is hidden.
    event.prevent_close();
    if (is_main) save_window_pos(app);
    (void)window.hide();
    return;
  }
  if (event.kind == Kind::Focused && !event.focused) {
    if (is_main) {
      // Within the suppression time, focus loss of `main` is ignored entirely: its position is
      // neither saved nor hidden.
      if (now_ms() < DRAG_SUPPRESS_UNTIL.load(std::memory_order_relaxed)) return;
      save_window_pos(app);
    }
    (void)window.hide();
  }
}

void save_window_pos(platform::App& app) {
  auto main = app.get_window(kMain);
  if (!main) return;
  auto pos = main->outer_position();
  if (!pos) return;
  auto dir = app.app_data_dir();
  if (!dir) return;
  auto conn = db::open(*dir);
  if (!conn) return;
  (void)db::set_setting(*conn, "window_pos", fmt::format("{},{}", pos->x, pos->y));
}

void show_window_at_cursor(platform::App& app) {
  auto main = app.get_window(kMain);
  if (!main) return;
  bool placed = false;
  // A saved position is used only where monitor_from_point finds a monitor. For example, a spot on
  // a monitor that is no longer attached falls back to placement near the pointer.
  if (auto pos = saved_position(app)) {
    auto monitor = app.monitor_from_point(*pos);
    if (monitor && *monitor) {
      (void)main->set_position(*pos);
      placed = true;
    }
  }
  if (!placed) move_near_pointer(app, *main, kMainFallbackSize);
  focus::show_and_focus(app, kMain);
  suppress_focus_loss_for(kShowSuppressMs);
}

void evoke_handler(platform::App& app, KeyState state) {
  if (state != KeyState::Pressed) return;
  auto main = app.get_window(kMain);
  if (!main) return;
  auto visible = main->is_visible();
  // A visibility read that fails counts as hidden, so the key then shows the window.
  if (visible && *visible) {
    (void)main->hide();
    return;
  }
  show_window_at_cursor(app);
}

void quick_list_handler(platform::App& app, KeyState state) {
  if (state != KeyState::Pressed) return;
  // The window is moved to the pointer on every press, even when it is already visible.
  if (auto list = app.get_window(kQuickList)) move_near_pointer(app, *list, kQuickListFallbackSize);
  focus::show_and_focus(app, kQuickList);
  suppress_focus_loss_for(kShowSuppressMs);
}

}  // namespace windows
