// The shell's life: its services started in their order, the web context,
// the event loop and its first turn (the windows, then the setup step), and
// the global hotkeys as a source of that loop.
#include <atk/atk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/shell_app.hpp"
#include "platform/services.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::shell"};

ShellApp* g_running = nullptr;

// Memory-pressure settings of the web and network processes (see run()).
constexpr guint kPagesMemoryLimitMb = 384;
constexpr double kPressurePollSeconds = 60;
// glibc's own default, held fixed (see run()).
constexpr int kLargeBufferBytes = 128 * 1024;

// WM_CLASS "tavrin_app", "Tavrin" on every window, the client leader that
// GDK made while opening the display included.
void set_program_class() {
  gdk_set_program_class("Tavrin");
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* leader = gdk_display_get_default_group(display);
  if (!leader) return;
  XClassHint hint{const_cast<char*>("tavrin_app"), const_cast<char*>("Tavrin")};
  XSetClassHint(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(leader), &hint);
}

// Assistive technology names the application after the root of its
// accessible tree, which GTK names after the program: "tavrin_app", which
// window managers and the desktop file know. The root is the one object of
// its class. The application name itself stays unset: GTK titles untitled
// windows (the tray icon's among them) with it, and they would then share the
// main window's title.
void name_accessible_root() {
  AtkObject* root = atk_get_root();
  if (!root) return;
  ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* { return "Tavrin"; };
}

std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

}  // namespace

ShellApp* running_app() {
  return g_running;
}

std::unique_ptr<Shell> make_shell(ShellOptions options) {
  // The web engine's own settings, read from the environment when it starts
  // (a value the user set wins). Made here, before the caller starts threads
  // that may read the environment, and so the same for every shell:
  // - WebKit's monitor thread would read the system's memory figures every
  //   few seconds for as long as the tray icon lives; the web and network
  //   processes keep their own, slower pressure checks (set up by run).
  // - The pages' script heap is small: the web process's collector marks it
  //   on its own thread instead of waking a helper thread per core for every
  //   collection, which cost several times the marking itself.
  // - The pages' scripts stop at the baseline compiler: the optimizing tiers
  //   kept about 8 MiB of compiler and code memory in the web process, for a
  //   millisecond or two on a search keystroke over 10,000 entries.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
  ::setenv("JSC_useDFGJIT", "0", 0);
  return std::make_unique<ShellApp>(std::move(options));
}

ShellApp::ShellApp(ShellOptions options)
    : options_(std::move(options)), tray_(std::make_unique<GtkTray>(*this)) {
  main_thread_ = std::this_thread::get_id();
}

ShellApp::~ShellApp() {
  command_tasks_.reset();
  async_tasks_.reset();
  blocking_tasks_.reset();
  tray_.reset();
  for (guint watch : hotkey_watches_) g_source_remove(watch);
  std::vector<std::shared_ptr<GtkWin>> all;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [_, w] : windows_) all.push_back(w);
  }
  for (auto& w : all)
    if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  first_view_.reset();
  if (g_running == this) g_running = nullptr;
}

void ShellApp::add_single_instance(SecondLaunchHandler h) {
  services_.push_back(Service::SingleInstance);
  on_second_launch_ = std::move(h);
}
void ShellApp::add_autostart() {
  services_.push_back(Service::Autostart);
}
void ShellApp::add_hotkeys() {
  services_.push_back(Service::Hotkeys);
}
void ShellApp::add_dialogs() {
  services_.push_back(Service::Dialogs);
}
void ShellApp::add_opener() {
  services_.push_back(Service::Opener);
}
void ShellApp::add_updater() {
  services_.push_back(Service::Updater);
}
void ShellApp::add_process() {
  services_.push_back(Service::Process);
}

namespace {

// The web engine keeps its data and cache under the program's name in the
// user's shared XDG folders, made with whatever the umask allows. Ours live in
// the data folder, in folders only this user may enter; without a data folder
// nothing is kept on disk at all.
WebKitWebsiteDataManager* private_website_data() {
  if (auto data = resolve_data_dir()) {
    const std::filesystem::path base = *data / "webkit";
    if (!private_files::make_dir(base / "data") && !private_files::make_dir(base / "cache")) {
      return webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                             "base-cache-directory", (base / "cache").c_str(),
                                             nullptr);
    }
    log.warn("web engine data kept in memory only", {{"folder", base.string()}});
  }
  return webkit_website_data_manager_new_ephemeral();
}

}  // namespace

std::expected<void, std::string> ShellApp::run() {
  main_thread_ = std::this_thread::get_id();
  g_running = this;
  g_set_prgname("tavrin_app");
  if (auto launch = updater::current_launch())
    launch_ = std::move(*launch);
  else
    log.warn("cannot tell how the program was started", {{"error", launch.error()}});

  for (auto service : services_) {
    switch (service) {
      case Service::SingleInstance: {
        single_instance_ = std::make_unique<SingleInstance>();
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        const auto outcome =
            single_instance_->start(display_name(), runtime_dir ? runtime_dir : "", [this] {
              if (on_second_launch_) on_second_launch_(*this, {}, {});
            });
        if (outcome == SingleInstance::Outcome::HandedOver ||
            outcome == SingleInstance::Outcome::NoAnswer) {
          std::fflush(nullptr);
          ::_exit(outcome == SingleInstance::Outcome::HandedOver ? 0 : 1);
        }
        break;
      }
      case Service::Autostart:
        autostart_ =
            std::make_unique<XdgAutostart>(launch_ ? launch_->executable : std::filesystem::path{});
        break;
      case Service::Hotkeys:
        start_hotkeys();
        break;
      case Service::Dialogs:
        dialogs_ = std::make_unique<NativeDialogs>(*this);
        break;
      case Service::Opener:
        opener_ = std::make_unique<XdgOpener>();
        break;
      case Service::Updater: {
        auto target = options_.update_target;
        if (target.empty() && launch_) target = launch_->executable;
        updater_ = std::make_unique<updater::Updater>(options_.update_source, TAVRIN_VERSION,
                                                      std::move(target));
        break;
      }
      case Service::Process:
        process_control_ = true;
        break;
    }
  }

  // A page's list of thousands of entries passes through answers of many
  // megabytes. glibc's sliding threshold would rise to their size after the
  // first one and keep every later one in the arena of the thread that freed
  // it, whose top malloc_trim never shrinks; held fixed, each large buffer
  // goes back to the system when it is freed.
  ::mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);

  // Always X11: the clipboard, the frontmost application, the key presses and
  // the hotkeys are X11 services, and the windows must be on that server too.
  // On a Wayland desktop that is XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(fmt::format("cannot open display \"{}\"", display_name()));
  set_program_class();
  name_accessible_root();

  // The pages are small and idle for hours behind the tray icon: the web and
  // network processes start giving caches back at a third of this limit and
  // look at their memory once a minute instead of every half minute.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPagesMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPressurePollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* website_data = private_website_data();
  context_.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure,
                                      "website-data-manager", website_data, nullptr)));
  g_object_unref(website_data);
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(context_.get(), *this);
  command_tasks_ = std::make_unique<TaskQueue>("command", 4);
  // Its tasks wait on the network (model actions, sync tests and passes,
  // update checks): one server that never answers must not hold up the rest.
  async_tasks_ = std::make_unique<TaskQueue>("async", kMostNetworkWaits);
  blocking_tasks_ = std::make_unique<TaskQueue>("blocking", 4);

  g_idle_add(first_turn, this);
  gtk_main();
  if (setup_error_) return std::unexpected(fmt::format("setup failed: {}", *setup_error_));
  return {};
}

void ShellApp::start_hotkeys() {
  const auto& provider = services().hotkeys;
  auto service =
      provider ? provider->open() : std::unexpected(std::string("no hotkey service is installed"));
  if (!service) {
    log.warn("no global hotkeys", {{"error", service.error()}});
    return;
  }
  hotkeys_ = std::move(*service);
  for (int fd : hotkeys_->descriptors())
    hotkey_watches_.push_back(g_unix_fd_add(fd, G_IO_IN, on_hotkey_events, this));
}

gboolean ShellApp::on_hotkey_events(gint, GIOCondition, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  if (app->hotkeys_->dispatch_pending()) return G_SOURCE_CONTINUE;
  log.warn("global hotkeys stopped: the X server connection is lost");
  for (guint watch : app->hotkey_watches_) g_source_remove(watch);
  app->hotkey_watches_.clear();
  return G_SOURCE_REMOVE;
}

gboolean ShellApp::first_turn(gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  for (const auto& config : app->options_.windows) {
    if (auto made = app->create_on_main(config); !made) {
      app->setup_error_ = made.error();
      app->quit_loop();
      return G_SOURCE_REMOVE;
    }
  }
  if (app->setup_) {
    if (auto ok = app->setup_(*app); !ok) {
      app->setup_error_ = ok.error();
      app->quit_loop();
    }
  }
  // The guard ran before the setup started logging: its warnings go out now.
  if (app->single_instance_)
    for (const auto& warning : app->single_instance_->take_warnings()) log.warn(warning);
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0')
    log.warn(
        "a Wayland desktop: running through XWayland, capture sees only what reaches X11 "
        "(copies in X11 programs, and those the desktop hands over to X11)");
  return G_SOURCE_REMOVE;
}

void ShellApp::quit_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

std::expected<std::shared_ptr<GtkWin>, std::string> ShellApp::create_on_main(
    const WindowConfig& config) {
  if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (find(config.label))
    return std::unexpected(fmt::format("a window labelled `{}` already exists", config.label));
  auto w = std::make_shared<GtkWin>(*this, config);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(config.label, w);
  }
  w->build(first_view_.get(), context_.get(), options_.content_security_policy);
  if (!first_view_) first_view_.reset(WEBKIT_WEB_VIEW(g_object_ref(w->view())));
  return w;
}

}  // namespace platform::gtk
