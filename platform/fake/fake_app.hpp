#pragma once
// In-memory application shell for unit tests: windows, monitors and a pointer
// that a test sets up, and a record of what the code under test did to them.
// Like the real shell's, the windows and the app's window list may be used
// from any thread. A test that reads or changes a window's fields while
// threads of the code under test may call it holds the window's `mutex`.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/fake/fake_tray.hpp"

namespace platform::fake {

// Thrown by FakeApp::exit and FakeApp::restart so a test can see them.
struct ProcessEnd {
  bool restart = false;
  int code = 0;
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowConfig config);

  std::string label() const override { return config.label; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> minimize() override;
  std::expected<bool, std::string> is_visible() override;
  std::expected<PhysicalPosition, std::string> outer_position() override;
  std::expected<PhysicalSize, std::string> outer_size() override;
  std::expected<void, std::string> set_position(PhysicalPosition position) override;
  std::expected<void, std::string> set_size(double width, double height) override;
  std::expected<double, std::string> scale_factor() override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() override;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> eval(std::string_view script) override;
  std::expected<void, std::string> destroy() override;

  // Held by every call above while it runs.
  std::mutex mutex;
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool destroyed = false;
  PhysicalPosition position;
  PhysicalSize size;
  double scale = 1.0;
  std::optional<Monitor> monitor;  // what current_monitor() answers

  // Each failing operation answers an error (and changes nothing).
  bool fail_show = false;
  bool fail_hide = false;
  bool fail_focus = false;
  bool fail_visible_query = false;
  bool fail_position = false;
  bool fail_size = false;
  bool fail_move = false;
  bool fail_destroy = false;
  bool fail_resize = false;

  // Set by the app: takes the window out of its list, as a destroyed window leaves.
  std::function<void()> on_destroy;

  // Operations in the order they were called: "show", "hide", "focus", "unminimize",
  // "minimize", "move x,y", "destroy".
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> scripts;
};

class FakeApp : public App {
 public:
  FakeApp();

  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& config) override;
  std::expected<PhysicalPosition, std::string> cursor_position() override;
  std::expected<std::optional<Monitor>, std::string> monitor_from_point(
      PhysicalPosition point) override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  [[noreturn]] void exit(int code) override;
  // Records the code: the test decides what an exit means.
  void exit_soon(int code) override { exit_requested = code; }
  [[noreturn]] void restart() override;
  void run_on_main(std::function<void()> task) override { task(); }
  // Spawned tasks wait in `spawned` until the test runs them.
  void spawn(std::function<void()> task) override;
  // Runs the spawned tasks in order, those they spawn included; answers how many ran.
  std::size_t run_spawned();
  Autostart* autostart() override { return autostart_service.get(); }
  Opener* opener() override { return opener_service.get(); }
  Dialogs* dialogs() override { return nullptr; }
  Tray* tray() override { return &fake_tray; }
  HotkeyService* hotkeys() override { return hotkey_service.get(); }

  // The window of `label`, created with the configuration's defaults when new.
  std::shared_ptr<FakeWindow> add_window(const std::string& label, PhysicalSize size = {800, 640});
  std::shared_ptr<FakeWindow> window(const std::string& label);
  void remove_window(const std::string& label);

  std::optional<std::filesystem::path> data_dir;  // nullopt: unresolvable
  std::optional<PhysicalPosition> cursor;         // nullopt: cannot be read
  std::vector<Monitor> monitors;                  // the first is primary
  bool fail_monitor_query = false;
  std::shared_ptr<Autostart> autostart_service;   // null: the shell has none
  std::shared_ptr<Opener> opener_service;         // null: the shell has none
  std::shared_ptr<HotkeyService> hotkey_service;  // null: the shell has none
  std::vector<std::function<void()>> spawned;
  std::optional<int> exit_requested;  // the code of the last exit_soon
  FakeTray fake_tray;

 protected:
  // Blocking work runs at once on the caller's thread.
  void post_blocking(std::function<void()> job) override { job(); }

 private:
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
};

// Records the shell's build: services in order, the three hooks, and a run
// that creates the given windows and calls the setup hook once.
class FakeShell : public Shell {
 public:
  explicit FakeShell(std::shared_ptr<FakeApp> app) : app_(std::move(app)) {}

  void add_single_instance(SecondLaunchHandler on_second_launch) override;
  void add_autostart() override { services.push_back("autostart"); }
  void add_hotkeys() override { services.push_back("hotkeys"); }
  void add_dialogs() override { services.push_back("dialogs"); }
  void add_opener() override { services.push_back("opener"); }
  void add_updater() override { services.push_back("updater"); }
  void add_process() override { services.push_back("process"); }
  void set_dispatcher(Dispatcher d) override;
  void set_setup(SetupHook s) override;
  void set_window_event_handler(WindowEventHandler h) override;
  std::expected<void, std::string> run() override;

  std::vector<std::string> services;
  // Services and hooks in the order they were installed.
  std::vector<std::string> order;
  SecondLaunchHandler second_launch;
  Dispatcher dispatcher;
  SetupHook setup;
  WindowEventHandler window_event_handler;
  std::optional<std::string> run_error;    // run() answers this instead of running
  std::optional<std::string> setup_error;  // what the setup hook answered

 private:
  std::shared_ptr<FakeApp> app_;
};

}  // namespace platform::fake
