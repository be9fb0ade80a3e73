#pragma once
// The application's windows: hidden instead of closed, shown near the mouse
// pointer (main at its saved position), hidden again on focus loss. `main` is
// kept visible for a moment after it was shown or while it is dragged.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/app.hpp"

namespace windows {

// Until this time (ms since the Unix epoch) `main` is not hidden on focus loss.
// One 64-bit value written and read whole.
extern std::atomic<std::int64_t> DRAG_SUPPRESS_UNTIL;

inline constexpr std::int64_t kShowSuppressMs = 800;
inline constexpr std::int64_t kDragSuppressMs = 1500;

// Milliseconds since the Unix epoch; 0 when the clock reads before it.
std::int64_t now_ms();
// DRAG_SUPPRESS_UNTIL = now + `ms`.
void suppress_focus_loss_for(std::int64_t ms);

// The saved `window_pos` text read as a position: two signed 32-bit decimal
// integers around the first ",", white space trimmed; nullopt otherwise.
std::optional<platform::PhysicalPosition> parse_window_pos(std::string_view saved);

// Where a window of `size` goes for a pointer at `pointer` on `monitor`:
// 16 logical pixels right of and below the pointer, kept 8 logical pixels off
// the monitor's far edges and never before its near edges.
platform::PhysicalPosition place_near_pointer(platform::PhysicalPosition pointer,
                                              const platform::Monitor& monitor,
                                              platform::PhysicalSize size);

// The one handler of every window's events.
void handle_window_event(platform::App& app, platform::Window& window,
                         platform::WindowEvent& event);

// Stores the outer position of `main` in `window_pos`; failures are dropped.
void save_window_pos(platform::App& app);

// Shows `main` at its saved position (when that lies on a monitor) or near
// the pointer, focuses it and holds off hiding it on focus loss.
void show_window_at_cursor(platform::App& app);

// A global hotkey's key state; the handlers act on Pressed only.
using KeyState = platform::KeyState;

// Toggles `main`.
void evoke_handler(platform::App& app, KeyState state);
// Shows `quick-list` at the pointer (again, when it is already shown).
void quick_list_handler(platform::App& app, KeyState state);

}  // namespace windows
