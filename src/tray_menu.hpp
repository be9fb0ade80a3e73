#pragma once
// The tray menu: a small borderless, transparent window showing the page
// "tray_menu.html", placed at the pointer on a right click of the tray icon.
// The page reports its size after every show; a page that has not done so 3 s
// after a show is taken for dead, and its window is destroyed and built again.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tray_menu {

struct TrayMenuConfig {
  std::string_view label;
  std::string_view page_url;
  std::string_view title;
  double width;  // logical pixels
  double height;
};

inline constexpr TrayMenuConfig kConfig{"tray-menu", "tray_menu.html?v=2", "TavrinTrayMenu", 210,
                                        200};

// Rebuilds of the menu window since start (the first build does not count).
extern std::atomic<std::uint64_t> TRAY_MENU_GEN;
// When the page last reported its size (ms since the Unix epoch): its heartbeat.
extern std::atomic<std::int64_t> TRAY_WEBVIEW_TOUCH;

// The right-click path (main thread): shows the menu at the pointer, asks the
// page for its size and starts a watchdog thread for this show.
void show_tray_menu(platform::App& app);

// A new hidden menu window built from `config`.
std::expected<std::shared_ptr<platform::Window>, std::string> build_tray_menu_window(
    platform::App& app, const TrayMenuConfig& config);

// Moves `window` to the pointer (kept on the pointer's monitor), shows and
// focuses it. Failures are logged.
void position_and_show_tray_menu(platform::App& app, platform::Window& window,
                                 const TrayMenuConfig& config);

// Where a menu of `size` opens for a pointer at `pointer` on `monitor`: at the
// pointer, above it when it would end within 48 logical pixels of the bottom,
// moved left when it would cross the right edge.
platform::PhysicalPosition menu_position(platform::PhysicalPosition pointer,
                                         const std::optional<platform::Monitor>& monitor,
                                         platform::PhysicalSize size);

// Whether the page has answered since a show at `shown_at` (generation
// `generation` then), or the window has been rebuilt meanwhile.
bool page_answered(std::int64_t shown_at, std::uint64_t generation);

// Rebuilds the menu window on a thread of its own; the new window is shown at
// the pointer once its page has reported its size.
void recover_tray_menu_async(platform::App& app, const TrayMenuConfig& config);

// Destroys the menu window (waiting up to about a second for it to go) and
// builds it again; counts the rebuild in TRAY_MENU_GEN.
std::expected<std::shared_ptr<platform::Window>, std::string> recreate_tray_menu_sync(
    platform::App& app, const TrayMenuConfig& config);

// The page's size report for its own window, in logical pixels: resizes it
// keeping its bottom edge in place, and notes the heartbeat. Answers the text
// of the first window operation that failed.
std::expected<void, std::string> resize_tray_menu(platform::Window& window, double width,
                                                  double height);

// Milliseconds since the Unix epoch; 0 when the clock reads before it.
std::int64_t now_ms();

}  // namespace tray_menu
