#pragma once
// Internal to the GTK shell: the application object, at once the shell before
// it runs and the running application the core is handed. Everything here is
// used on the main thread unless a comment says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/shell_services.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/task_queue.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/window.hpp"
#include "platform/hotkeys.hpp"

namespace platform::gtk {

class ShellApp : public App, public Shell {
 public:
  explicit ShellApp(ShellOptions options);
  ~ShellApp() override;

  // Shell
  void add_single_instance(SecondLaunchHandler on_second_launch) override;
  void add_autostart() override;
  void add_hotkeys() override;
  void add_dialogs() override;
  void add_opener() override;
  void add_updater() override;
  void add_process() override;
  void set_dispatcher(Dispatcher dispatcher) override { dispatcher_ = std::move(dispatcher); }
  void set_setup(SetupHook setup) override { setup_ = std::move(setup); }
  void set_window_event_handler(WindowEventHandler h) override { on_event_ = std::move(h); }
  std::expected<void, std::string> run() override;

  // App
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
  void exit_soon(int code) override;
  [[noreturn]] void restart() override;
  void run_on_main(std::function<void()> task) override;
  void spawn(std::function<void()> task) override;
  Autostart* autostart() override { return autostart_.get(); }
  Opener* opener() override { return opener_.get(); }
  Dialogs* dialogs() override { return dialogs_.get(); }
  Tray* tray() override { return tray_.get(); }
  HotkeyService* hotkeys() override { return hotkeys_.get(); }
  bool own_dialog_open() const { return dialogs_ && dialogs_->open(); }

  // Any thread: runs `task` on the main thread later, without waiting.
  void post_to_main(std::function<void()> task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::shared_ptr<GtkWin> find(std::string_view label);
  void forget(const GtkWin& window);
  void deliver(GtkWin& window, WindowEvent& event);
  // A page call from the window `label` (main thread).
  void handle_call(const std::string& label, nlohmann::json message, Responder responder);
  void quit_loop();
  const ShellOptions& options() const { return options_; }
  // The updater's commands for the pages (updates.cpp): a check keeps the
  // offer it found, a download installs that offer.
  void updater_check(const Responder& responder);
  void updater_download(std::shared_ptr<GtkWin> window, const Responder& responder);

  // Runs `f` on the main thread and answers its result.
  template <typename F>
  auto on_main(F&& f) -> decltype(f()) {
    if (on_main_thread()) return f();
    std::optional<decltype(f())> result;
    run_on_main([&] { result.emplace(f()); });
    return std::move(*result);
  }

 private:
  enum class Service { SingleInstance, Autostart, Hotkeys, Dialogs, Opener, Updater, Process };
  static gboolean first_turn(gpointer self);
  static gboolean on_hotkey_events(gint fd, GIOCondition, gpointer self);
  void start_hotkeys();
  std::expected<std::shared_ptr<GtkWin>, std::string> create_on_main(const WindowConfig& config);
  std::vector<Monitor> monitors();

  ShellOptions options_;
  std::vector<Service> services_;
  SecondLaunchHandler on_second_launch_;
  Dispatcher dispatcher_;
  SetupHook setup_;
  WindowEventHandler on_event_;
  std::thread::id main_thread_;
  std::optional<std::string> setup_error_;
  bool process_control_ = false;
  // How this process started, read before anything else: what a restart runs again.
  std::optional<updater::Launch> launch_;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows_;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitWebView> first_view_;

  std::unique_ptr<SingleInstance> single_instance_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<PolledHotkeyService> hotkeys_;
  std::vector<guint> hotkey_watches_;
  std::unique_ptr<XdgOpener> opener_;
  std::unique_ptr<NativeDialogs> dialogs_;
  std::unique_ptr<TaskQueue> command_tasks_;
  std::unique_ptr<TaskQueue> async_tasks_;
  std::unique_ptr<TaskQueue> blocking_tasks_;
  std::unique_ptr<GtkTray> tray_;

  std::unique_ptr<updater::Updater> updater_;
  std::mutex offer_mutex_;
  std::optional<updater::Offer> offer_;  // the last check's offer
  std::atomic<bool> downloading_{false};

 protected:
  void post_blocking(std::function<void()> job) override;
};

// The application whose shell is running; set by ShellApp::run.
ShellApp* running_app();

}  // namespace platform::gtk
