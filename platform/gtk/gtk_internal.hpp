#pragma once
// Internals of the GTK shell, shared by its source files. Everything here is
// used on the main thread unless a comment says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/hotkeys.hpp"
#include "platform/tray.hpp"

namespace platform::gtk {

class ShellApp;

class GtkWin : public Window, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(ShellApp& app, WindowConfig config);
  ~GtkWin() override;

  std::string label() const override { return config_.label; }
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

  // Main thread only.
  void build(WebKitWebView* related, WebKitWebContext* context, const std::string& csp);
  GtkWindow* gtk_window() const { return GTK_WINDOW(widget_); }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return widget_ != nullptr; }
  bool loaded() const { return loaded_; }
  void start_drag();
  // Hands a resize from `edge` to the window manager while a button is held.
  void start_resize(GdkWindowEdge edge);

 private:
  std::expected<void, std::string> gone() const;
  int scale() const;
  // The pointer in root-window coordinates (logical pixels).
  std::pair<int, int> pointer_position() const;
  std::optional<PhysicalPosition> frame_position() const;
  // Holds the window at this size (logical pixels) against the user and the window manager.
  void pin_size(int width, int height);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static void on_size_allocate(GtkWidget* widget, GdkRectangle* area, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  ShellApp& app_;
  WindowConfig config_;
  GtkWidget* widget_ = nullptr;  // owned by GTK as a toplevel
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  bool has_focus_ = false;
  std::optional<PhysicalPosition> remembered_;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
};

// A few threads that run queued tasks: page commands (so a slow command never
// freezes a window) and the asynchronous runtime. An exception escaping a task
// is logged and dropped, so one faulty task never ends the process.
//
// `threads` run from the start. With `max_threads` above that, a task posted
// while every thread is busy starts one more, up to `max_threads`; such a
// thread ends once it has had nothing to do for a while. So tasks that wait
// long on the network do not hold back the ones behind them.
// Threads of the asynchronous runtime at most, each waiting on one request.
inline constexpr unsigned kMostNetworkWaits = 32;

class WorkerPool {
 public:
  WorkerPool(std::string name, unsigned threads, unsigned max_threads = 0);
  ~WorkerPool();
  void post(std::function<void()> task);

 private:
  void work(bool extra);

  std::string name_;
  unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable extras_ended_;
  std::deque<std::function<void()>> tasks_;
  unsigned idle_ = 0;    // threads waiting for a task
  unsigned extras_ = 0;  // threads started beyond `threads`, detached
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The entry starts `program`, the path this process was started from: once an
// upgrade has replaced that file, /proc/self/exe names the old, deleted one.
class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

 private:
  std::filesystem::path program_;
};

class XdgOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
};

class NativeDialogs : public Dialogs {
 public:
  explicit NativeDialogs(ShellApp& app) : app_(app) {}
  void save_file(const SaveDialogOptions& options,
                 std::function<void(std::optional<std::filesystem::path>)> done) override;
  // A dialog of ours is open (main thread): the focus it takes from its
  // window is no focus loss of that window.
  bool open() const { return open_ > 0; }

 private:
  ShellApp& app_;
  int open_ = 0;
};

// Tray icons as GtkStatusIcon, which docks in the XEmbed tray of the panel.
class GtkTrayIcon : public TrayIcon {
 public:
  GtkTrayIcon(ShellApp& app, TrayIconConfig config);
  ~GtkTrayIcon() override;

  std::string id() const override { return id_; }
  std::expected<void, std::string> set_tooltip(std::string_view text) override;

  // Main thread only.
  bool build(std::string& error);
  GtkStatusIcon* status_icon() const { return icon_; }

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  // A click holds the tooltip back until the pointer has left the icon, so it
  // never covers the menu the click opened.
  void hold_tooltip();
  static gboolean release_tooltip_when_left(gpointer self);

  ShellApp& app_;
  std::string id_;
  RgbaImage image_;
  std::string tooltip_;
  TrayEventHandler on_event_;
  GtkStatusIcon* icon_ = nullptr;  // owned
  guint tooltip_watch_ = 0;        // the source of release_tooltip_when_left, while held
};

class GtkTray : public Tray {
 public:
  explicit GtkTray(ShellApp& app) : app_(app) {}
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(TrayIconConfig config) override;
  std::shared_ptr<TrayIcon> icon(std::string_view id) override;

 private:
  ShellApp& app_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkTrayIcon>, std::less<>> icons_;
};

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
  bool shell_command(GtkWin& window, const std::string& cmd, const nlohmann::json& args,
                     const Responder& responder);
  void updater_check(const Responder& responder);
  void updater_download(std::shared_ptr<GtkWin> window, const Responder& responder);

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
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<WorkerPool> async_pool_;
  std::unique_ptr<WorkerPool> blocking_pool_;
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

// The two URL schemes of the pages, registered on `context`.
void register_schemes(WebKitWebContext* context, ShellApp& app);
// Called for every user content manager of a view.
void attach_bridge(WebKitUserContentManager* manager, const std::string& label);
// The navigation rules of every view.
void attach_policies(WebKitWebView* view);

inline constexpr const char* kPageScheme = "tavrin";
inline constexpr const char* kPictureScheme = "tavrin-file";
inline constexpr const char* kPageOrigin = "tavrin://localhost";

}  // namespace platform::gtk
