/*
 * In-memory window, app and shell for tests. Each FakeWindow operation takes the window's mutex
 * and honours its fail_ flag, where it has one, by answering an error before changing any field.
 * The recorded actions also append a name to `calls`, and do so before that check. FakeApp keeps
 * windows in a label-keyed map under windows_mutex_, and gives each window it makes an on_destroy
 * callback that erases it from that map, so destroying a window also drops it from the app. exit
 * and restart throw ProcessEnd instead of ending the process, and spawned tasks wait in a queue
 * until run_spawned drains it.
 */
#include "platform/fake/fake_app.hpp"

#include <utility>

#include <fmt/format.h>

namespace platform::fake {
namespace {
// Every fake failure answers this text, e.g. fail("show") gives "fake: show failed"; the
// std::unexpected converts into any std::expected whose error is std::string.
std::unexpected<std::string> fail(std::string_view what) {
  return std::unexpected(fmt::format("fake: {} failed", what));
}
}  // namespace

FakeWindow::FakeWindow(WindowConfig c) : config(std::move(c)) {
  // The starting size is the configured width and height cast to whole pixels, with no scale
  // applied, unlike set_size.
  size = {static_cast<std::uint32_t>(config.width), static_cast<std::uint32_t>(config.height)};
}

std::expected<void, std::string> FakeWindow::show() {
  std::lock_guard lock(mutex);
  // Logged before the failure check, so a failed show still appears in `calls` while `visible`
  // stays as it was.
  calls.push_back("show");
  if (fail_show) return fail("show");
  visible = true;
  return {};
}

std::expected<void, std::string> FakeWindow::hide() {
  std::lock_guard lock(mutex);
  calls.push_back("hide");
  if (fail_hide) return fail("hide");
  visible = false;
  // Hiding also drops focus, so focused reads false after hide even if set_focus ran before it.
  focused = false;
  return {};
}

std::expected<void, std::string> FakeWindow::set_focus() {
  std::lock_guard lock(mutex);
  calls.push_back("focus");
  if (fail_focus) return fail("focus");
  focused = true;
  return {};
}

std::expected<void, std::string> FakeWindow::unminimize() {
  std::lock_guard lock(mutex);
  calls.push_back("unminimize");
  // No fail flag here or in minimize: both always succeed.
  minimized = false;
  return {};
}

std::expected<void, std::string> FakeWindow::minimize() {
  std::lock_guard lock(mutex);
  calls.push_back("minimize");
  minimized = true;
  return {};
}

std::expected<bool, std::string> FakeWindow::is_visible() {
  std::lock_guard lock(mutex);
  // Queries are not logged in `calls`; only the fail flag affects them.
  if (fail_visible_query) return fail("is_visible");
  return visible;
}

std::expected<PhysicalPosition, std::string> FakeWindow::outer_position() {
  std::lock_guard lock(mutex);
  if (fail_position) return fail("outer_position");
  return position;
}

std::expected<PhysicalSize, std::string> FakeWindow::outer_size() {
  std::lock_guard lock(mutex);
  if (fail_size) return fail("outer_size");
  return size;
}

std::expected<void, std::string> FakeWindow::set_position(PhysicalPosition p) {
  std::lock_guard lock(mutex);
  // Logged with the coordinates, e.g. "move 10,-20", and before the failure check.
  calls.push_back(fmt::format("move {},{}", p.x, p.y));
  if (fail_move) return fail("set_position");
  position = p;
  return {};
}

std::expected<void, std::string> FakeWindow::set_size(double width, double height) {
  std::lock_guard lock(mutex);
  if (fail_resize) return fail("set_size");
  // Takes logical units and stores physical pixels, truncated: width 333 at scale 1.5 gives 499.5,
  // stored as 499. Not logged in `calls`.
  size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  return {};
}

std::expected<double, std::string> FakeWindow::scale_factor() {
  std::lock_guard lock(mutex);
  return scale;
}

std::expected<std::optional<Monitor>, std::string> FakeWindow::current_monitor() {
  std::lock_guard lock(mutex);
  return monitor;
}

std::expected<void, std::string> FakeWindow::emit(std::string_view event,
                                                  const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex);
  events.emplace_back(std::string(event), payload);
  return {};
}

std::expected<void, std::string> FakeWindow::eval(std::string_view script) {
  std::lock_guard lock(mutex);
  scripts.emplace_back(script);
  return {};
}

std::expected<void, std::string> FakeWindow::destroy() {
  std::function<void()> leave;
  {
    std::lock_guard lock(mutex);
    calls.push_back("destroy");
    if (fail_destroy) return fail("destroy");
    destroyed = true;
    visible = false;
    // std::exchange leaves on_destroy empty, so a second destroy logs the call but removes nothing
    // again; a failed destroy returns before this, so the window stays in the app.
    leave = std::exchange(on_destroy, nullptr);
  }
  // Outside the window's lock: the app takes its own to drop the window.
  if (leave) leave();
  return {};
}

FakeApp::FakeApp() = default;

std::expected<std::filesystem::path, std::string> FakeApp::app_data_dir() {
  if (!data_dir) return std::unexpected(std::string("no home directory"));
  return *data_dir;
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> FakeApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  // Copies the pointers under the lock so callers can use the windows without holding it; the
  // order is the map's label order.
  for (auto& [_, w] : windows_) all.push_back(w);
  return all;
}

std::expected<std::shared_ptr<Window>, std::string> FakeApp::create_window(
    const WindowConfig& config) {
  std::lock_guard lock(windows_mutex_);
  // A duplicate label is refused here, while add_window hands back the existing window.
  if (windows_.contains(config.label))
    return std::unexpected(fmt::format("a window labelled `{}` already exists", config.label));
  auto w = std::make_shared<FakeWindow>(config);
  w->visible = config.visible;
  // The callback holds a raw `this`, so the app must still exist whenever a window it made is
  // destroyed.
  w->on_destroy = [this, label = config.label] { remove_window(label); };
  windows_.emplace(config.label, w);
  return w;
}

std::expected<PhysicalPosition, std::string> FakeApp::cursor_position() {
  if (!cursor) return fail("cursor_position");
  return *cursor;
}

std::expected<std::optional<Monitor>, std::string> FakeApp::monitor_from_point(PhysicalPosition p) {
  if (fail_monitor_query) return fail("monitor_from_point");
  for (const auto& m : monitors) {
    // Computed in 64 bits so that origin plus size cannot overflow. The edges are half-open: a
    // monitor at x 0 and width 1920 holds x 1919 but not x 1920.
    const auto right = static_cast<std::int64_t>(m.origin.x) + m.size.width;
    const auto bottom = static_cast<std::int64_t>(m.origin.y) + m.size.height;
    if (p.x >= m.origin.x && p.x < right && p.y >= m.origin.y && p.y < bottom) return m;
  }
  return std::optional<Monitor>{};
}

std::expected<std::optional<Monitor>, std::string> FakeApp::primary_monitor() {
  if (fail_monitor_query) return fail("primary_monitor");
  // With no monitors the answer is an empty optional, not an error; otherwise the first monitor
  // counts as primary.
  if (monitors.empty()) return std::optional<Monitor>{};
  return monitors.front();
}

std::expected<void, std::string> FakeApp::emit(std::string_view event,
                                               const nlohmann::ordered_json& payload) {
  // Sends through a snapshot, so windows_mutex_ is not held while each window takes its own lock;
  // errors from single windows are ignored.
  for (auto& w : windows()) (void)w->emit(event, payload);
  return {};
}

std::expected<void, std::string> FakeApp::emit_to(std::string_view label, std::string_view event,
                                                  const nlohmann::ordered_json& payload) {
  auto w = window(std::string(label));
  if (!w) return std::unexpected(fmt::format("window `{}` not found", label));
  return w->emit(event, payload);
}

void FakeApp::exit(int code) {
  // The throw keeps the [[noreturn]] promise; a test catches ProcessEnd to see the code.
  throw ProcessEnd{false, code};
}
void FakeApp::restart() {
  throw ProcessEnd{true, 0};
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.erase(label);
}

void FakeApp::spawn(std::function<void()> task) {
  spawned.push_back(std::move(task));
}

std::size_t FakeApp::run_spawned() {
  std::size_t ran = 0;
  while (!spawned.empty()) {
    // The task leaves the queue before it runs, so tasks it spawns are appended and run by this
    // same loop and counted in `ran`.
    auto task = std::move(spawned.front());
    spawned.erase(spawned.begin());
    task();
    ++ran;
  }
  return ran;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label, PhysicalSize size) {
  std::lock_guard lock(windows_mutex_);
  // An existing window is returned unchanged, with the size ignored; a new one keeps visible
  // false, while create_window copies config.visible.
  if (auto it = windows_.find(label); it != windows_.end()) return it->second;
  WindowConfig config;
  config.label = label;
  config.width = size.width;
  config.height = size.height;
  auto w = std::make_shared<FakeWindow>(config);
  w->on_destroy = [this, label] { remove_window(label); };
  windows_.emplace(label, w);
  return w;
}

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeShell::add_single_instance(SecondLaunchHandler h) {
  // Recorded only in `services`; the hooks below append to `order`.
  services.push_back("single-instance");
  second_launch = std::move(h);
}

void FakeShell::set_dispatcher(Dispatcher d) {
  order.push_back("dispatcher");
  dispatcher = std::move(d);
}

void FakeShell::set_setup(SetupHook s) {
  order.push_back("setup");
  setup = std::move(s);
}

void FakeShell::set_window_event_handler(WindowEventHandler h) {
  order.push_back("window-events");
  window_event_handler = std::move(h);
}

std::expected<void, std::string> FakeShell::run() {
  // With run_error set, nothing runs: no windows are made and setup is not called.
  if (run_error) return std::unexpected(*run_error);
  // Uses add_window's default size; windows a test already added under these labels are kept as
  // they are.
  for (const char* label : {"main", "quick-list", "seq-bar"}) app_->add_window(label);
  if (setup) {
    // A setup failure is only stored in setup_error, and run still succeeds.
    if (auto r = setup(*app_); !r) setup_error = r.error();
  }
  return {};
}

}  // namespace platform::fake
