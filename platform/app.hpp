#pragma once
// The webview application shell as the core sees it: the running application
// (`App`: data directory, windows, pointer, monitors, events, managed state,
// process control, main-thread hand-off) and the shell before it runs
// (`Shell`: services in their order, the three hooks, the event loop).
// On Linux the shell is GTK 3 with WebKitGTK (platform/gtk); unit tests use
// platform/fake/fake_app.hpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/hotkeys.hpp"

namespace platform {

// Screen coordinates in physical (device) pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  PhysicalPosition origin;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// How a window is built; sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // page path in the embedded table, query allowed ("tray_menu.html?v=2")
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool decorations = true;
  bool resizable = true;
  bool focusable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = false;
  bool transparent = false;
  // The rounded corners a transparent window's page draws (logical pixels).
  // Where the desktop cannot blend windows (no compositor), the window's own
  // shape cuts these corners, which would otherwise show black.
  double corner_radius = 0;
  bool shadow = true;
  // Whether showing the window hands it the focus at once; it can still take
  // the focus later when `focusable`.
  bool focus_on_show = true;
  // The page draws its own tooltips from its controls' titles, so the web
  // view shows none of its own.
  bool page_tooltips = false;
};

// Every call may come from any thread; the shell does the window's work on
// the main thread. The calls that change or read the window (show to
// current_monitor, destroy) run there and wait for it: from another thread
// they block until the main loop has run them, so a thread the main thread
// is waiting for must not make them. `emit` and `eval` only queue their
// script for the main thread and return at once, which is why watchdog and
// worker threads use them freely. `label` never changes.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<bool, std::string> is_visible() = 0;

  // Outer frame position and size in physical pixels.
  virtual std::expected<PhysicalPosition, std::string> outer_position() = 0;
  virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
  virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
  // Inner size in logical pixels.
  virtual std::expected<void, std::string> set_size(double width, double height) = 0;
  virtual std::expected<double, std::string> scale_factor() = 0;
  // The monitor the window is on; nullopt when none can be told.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;

  // Sends an event to the page's listeners; dropped while the page is still loading.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) = 0;
  // Runs a script in the page without waiting for its result.
  virtual std::expected<void, std::string> eval(std::string_view script) = 0;
  virtual std::expected<void, std::string> destroy() = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Moved, Resized, Destroyed };
  Kind kind = Kind::Focused;
  bool focused = false;  // for Kind::Focused: gained (true) or lost (false)
  // Set by the handler of a CloseRequested event to keep the window.
  bool close_prevented = false;

  void prevent_close() { close_prevented = true; }
};

// Takes exactly one answer for a page call, from any thread. Copies share one
// call: the first answer wins and later ones are dropped. A call left without
// an answer is rejected as "no answer" when the last copy goes away. Answers
// keep their members in the order they were built (records, payloads).
class Responder {
 public:
  using Sink = std::function<void(bool ok, const nlohmann::ordered_json& value)>;
  Responder() = default;
  explicit Responder(Sink sink) : call_(std::make_shared<Call>(std::move(sink))) {}

  void resolve(const nlohmann::ordered_json& value) const { answer(true, value); }
  void reject(const nlohmann::ordered_json& value) const { answer(false, value); }
  bool answered() const {
    if (!call_) return true;
    std::lock_guard lock(call_->mutex);
    return !call_->sink;
  }

 private:
  struct Call {
    explicit Call(Sink s) : sink(std::move(s)) {}
    ~Call() {
      // Nobody answered: the page must not wait forever.
      if (sink) sink(false, nlohmann::ordered_json("no answer"));
    }
    std::mutex mutex;
    Sink sink;
  };
  void answer(bool ok, const nlohmann::ordered_json& value) const {
    if (!call_) return;
    Sink sink;
    {
      std::lock_guard lock(call_->mutex);
      sink = std::move(call_->sink);
      call_->sink = nullptr;
    }
    if (sink) sink(ok, value);
  }
  std::shared_ptr<Call> call_;
};

// One page call as the shell hands it to the dispatcher.
struct Invocation {
  std::string cmd;
  nlohmann::json args;  // one JSON object of named arguments
  std::shared_ptr<Window> window;
  Responder responder;
};

class App;
class Tray;
// Answers the call (now or later) and returns true, or returns false and
// answers nothing: the shell then answers "Command {} not found".
using Dispatcher = std::function<bool(App& app, Invocation& call)>;
using SetupHook = std::function<std::expected<void, std::string>(App& app)>;
using WindowEventHandler = std::function<void(App& app, Window& window, WindowEvent& event)>;
using SecondLaunchHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// Launch at login (an XDG autostart entry on Linux).
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The program that opens links and folders with the user's default applications.
inline constexpr const char* kOpenerProgram = "/usr/bin/xdg-open";

// Opens links and folders with the user's default applications.
class Opener {
 public:
  virtual ~Opener() = default;
  // http, https and mailto links only.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // An existing local file or folder.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
};

struct SaveDialogOptions {
  std::string title;
  // A bare file name starts in the folder chosen last, else in the home folder.
  std::string default_path;
  // The window the dialog belongs to: it stays shown behind the dialog and
  // has the focus again once the dialog is gone.
  std::string owner = "main";
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Calls `done` on the main thread with the chosen path, or nullopt when cancelled.
  virtual void save_file(const SaveDialogOptions& options,
                         std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

class App {
 public:
  virtual ~App() = default;

  // The per-user data directory of "com.tavrin.app"; resolved anew on each call.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& config) = 0;

  // Physical pixels.
  virtual std::expected<PhysicalPosition, std::string> cursor_position() = 0;
  // The monitor that contains the point; nullopt when none does.
  virtual std::expected<std::optional<Monitor>, std::string> monitor_from_point(
      PhysicalPosition point) = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;

  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const nlohmann::ordered_json& payload) = 0;

  // Ends the process from the event loop; nothing is flushed first.
  [[noreturn]] virtual void exit(int code) = 0;
  // Ends the process with `code` through the event loop, once the work queued
  // there already (the answers of page calls that just ended among it) is
  // done; returns at once, on any thread.
  virtual void exit_soon(int code) = 0;
  // Replaces this process by a fresh start of the same program.
  [[noreturn]] virtual void restart() = 0;

  // Runs `task` on the main thread and waits for it; directly when already there.
  virtual void run_on_main(std::function<void()> task) = 0;

  // The asynchronous runtime. `spawn` starts a task on its workers and returns
  // at once; nothing waits for the task or cancels it. An exception escaping a
  // task is logged and dropped. Its tasks never hold back page commands, so
  // they may wait long on the network.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `work` on the runtime's pool for blocking work. The future holds its
  // result, or the exception that ended it. Spawned tasks and page commands
  // never hold this work back, so either may wait on the future.
  template <typename F>
  auto spawn_blocking(F work) -> std::future<decltype(work())> {
    auto job = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = job->get_future();
    post_blocking([job] { (*job)(); });
    return result;
  }

  // Services built by the shell; nullptr when the shell was built without one.
  virtual Autostart* autostart() = 0;
  virtual Opener* opener() = 0;
  virtual Dialogs* dialogs() = 0;
  // The system tray (platform/tray.hpp).
  virtual Tray* tray() = 0;
  // Safe to use from any thread; handlers run on the main thread.
  virtual HotkeyService* hotkeys() = 0;

  // Managed state: one shared object per type, put under management once.
  // Returns false (and keeps the first) when the type is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  std::shared_ptr<T> state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 protected:
  // Queues `job` on the pool for blocking work; `job` never throws.
  virtual void post_blocking(std::function<void()> job) = 0;

 private:
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

// The shell before it runs. Services initialise in the order they are added.
class Shell {
 public:
  virtual ~Shell() = default;

  // A second launch hands over to the running instance, which gets `on_second_launch`.
  virtual void add_single_instance(SecondLaunchHandler on_second_launch) = 0;
  virtual void add_autostart() = 0;
  // The global-hotkey service the program installed (platform/services.hpp),
  // empty until hotkeys are registered.
  virtual void add_hotkeys() = 0;
  virtual void add_dialogs() = 0;
  virtual void add_opener() = 0;
  // The self-updater, with the update source of the built-in configuration.
  virtual void add_updater() = 0;
  virtual void add_process() = 0;

  virtual void set_dispatcher(Dispatcher dispatcher) = 0;
  virtual void set_setup(SetupHook setup) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Creates the configured windows (hidden), runs the setup hook on the first
  // turn of the event loop and then the loop. Returns only when the shell
  // cannot run (or, in tests, when the loop is stopped).
  virtual std::expected<void, std::string> run() = 0;
};

}  // namespace platform
