// The application handle and its windows on GTK 3 with WebKitGTK.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include "kit/shared_kit/json_text.hpp"
#include "kit/shared_kit/logging.hpp"
#include "platform/gtk/gtk_internal.hpp"
#include "platform/services.hpp"

#ifndef TAVRIN_TERMS_URL
// Unless the build defines TAVRIN_TERMS_URL, the three links builtin_options copies into the
// options are empty strings.
#define TAVRIN_TERMS_URL ""
#define TAVRIN_PRIVACY_URL ""
#define TAVRIN_SUPPORT_EMAIL ""
#endif

namespace platform::gtk {
namespace {

// The same target name as the navigation rules, so both log under one name.
const logging::Target log{"tavrin_app::shell"};

// A `width` × `height` rectangle with its corners cut round at `radius`, one
// row of pixels at a time along the curves.
cairo_region_t* rounded_outline(int width, int height, int radius) {
  // The radius is clamped to half the shorter side: a 300 × 44 window asking for 30 gets 22; a
  // negative radius becomes 0 and the outline is the plain rectangle.
  radius = std::clamp(radius, 0, std::min(width, height) / 2);
  cairo_region_t* region = cairo_region_create();
  for (int y = 0; y < radius; ++y) {
    // dy is the vertical distance from the corner circle's centre to the middle of pixel row y.
    // With radius 8, row 0 has dy 7.5, sqrt(64 − 56.25) ≈ 2.78 and an inset of 5; row 7 has dy 0.5
    // and an inset of 0.
    const double dy = radius - y - 0.5;
    const int inset =
        static_cast<int>(std::lround(radius - std::sqrt(double(radius) * radius - dy * dy)));
    // Each curved row is a one-pixel strip narrowed by `inset` on both sides; the bottom rows
    // mirror the top ones.
    const cairo_rectangle_int_t top{inset, y, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{inset, height - 1 - y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  // The full-width band between the curves; with radius 0 the loop adds nothing and this is the
  // whole window.
  const cairo_rectangle_int_t middle{0, radius, width, height - 2 * radius};
  cairo_region_union_rectangle(region, &middle);
  return region;
}
// Set by run() and cleared by the destructor only while it still points at that app; read through
// running_app() by the navigation rules and exit_soon.
ShellApp* g_running = nullptr;

// Memory-pressure settings of the web and network processes (see run()).
constexpr guint kPagesMemoryLimitMb = 384;
// Seconds between the memory checks of the web and network processes.
constexpr double kPressurePollSeconds = 60;

// Everything of the pages comes from the executable; pictures from the data
// directory's own scheme. No inline script, nothing from the network.
constexpr const char* kCsp =
    "default-src 'self' tavrin:; script-src 'self' tavrin:; "
    "style-src 'self' tavrin: 'unsafe-inline'; img-src 'self' tavrin: tavrin-file: data: blob:; "
    "font-src 'self' tavrin: data:; connect-src 'self' tavrin: tavrin-file:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// WM_CLASS "tavrin_app", "Tavrin" on every window, the client leader that
// GDK made while opening the display included.
void set_program_class() {
  gdk_set_program_class("Tavrin");
  GdkDisplay* display = gdk_display_get_default();
  // The class hint below needs Xlib; on any other GDK backend only the program class above is set.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* leader = gdk_display_get_default_group(display);
  if (!leader) return;
  // Name "tavrin_app", class "Tavrin"; Xlib's struct takes non-const char pointers, hence the
  // casts.
  XClassHint hint{const_cast<char*>("tavrin_app"), const_cast<char*>("Tavrin")};
  XSetClassHint(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(leader), &hint);
}

// A passive grab (one of our own hotkeys, pressed while a window of ours has
// the focus) makes the server send that window FocusOut of mode NotifyGrab and,
// on release, FocusIn of mode NotifyUngrab, though the focus never moved. GDK
// reports both as focus changes, which would hide `main` on the very press
// that should hide or show it. Those are dropped here; a focus change that
// really happens while the keyboard is grabbed is passed on as an ordinary one.
GdkFilterReturn filter_grab_focus(GdkXEvent* native, GdkEvent*, gpointer xi_opcode) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type == FocusIn || event->type == FocusOut) {
    // Taken by reference: rewriting the mode in the X event itself is what makes GDK see an
    // ordinary focus change.
    int& mode = event->xfocus.mode;
    if (mode == NotifyGrab || mode == NotifyUngrab) return GDK_FILTER_REMOVE;
    if (mode == NotifyWhileGrabbed) mode = NotifyNormal;
    return GDK_FILTER_CONTINUE;
  }
  // The XInput 2 variant: its focus events arrive as GenericEvent cookies. An opcode of 0 means
  // the extension is absent, and a cookie without data is passed on untouched.
  const auto opcode = GPOINTER_TO_INT(xi_opcode);
  if (event->type != GenericEvent || opcode == 0 || event->xcookie.extension != opcode ||
      event->xcookie.data == nullptr)
    return GDK_FILTER_CONTINUE;
  auto* xi = static_cast<XIEvent*>(event->xcookie.data);
  if (xi->evtype != XI_FocusIn && xi->evtype != XI_FocusOut) return GDK_FILTER_CONTINUE;
  // XIFocusInEvent and XIFocusOutEvent share one layout, so one cast serves both event types.
  int& mode = static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
  // XInput 2 also marks passive grabs, which the core protocol folds into NotifyGrab and
  // NotifyUngrab; all four are dropped.
  if (mode == XINotifyGrab || mode == XINotifyUngrab || mode == XINotifyPassiveGrab ||
      mode == XINotifyPassiveUngrab)
    return GDK_FILTER_REMOVE;
  if (mode == XINotifyWhileGrabbed) mode = XINotifyNormal;
  return GDK_FILTER_CONTINUE;
}

// On the window itself, so no event of any other window passes through it.
void filter_grab_focus_of(GtkWidget* toplevel) {
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window || !GDK_IS_X11_DISPLAY(display)) return;
  // Static: queried once, on the display of the first window that gets here, and reused for every
  // later window.
  static const int xi_opcode = [display] {
    int opcode = 0, event = 0, error = 0;
    // XQueryExtension returns False without the extension, giving 0, which the filter reads as "no
    // XInput events to look at".
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &opcode,
                           &event, &error)
               ? opcode
               : 0;
  }();
  // A filter needs the GdkWindow, which exists only once the widget is realised; build calls this
  // just after gtk_widget_realize.
  gdk_window_add_filter(window, filter_grab_focus, GINT_TO_POINTER(xi_opcode));
}

std::string display_name() {
  // An unset DISPLAY gives an empty string; the value keys the single-instance guard and appears
  // in the error of a failed gtk_init_check.
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

}  // namespace

ShellApp* running_app() {
  return g_running;
}

// The three windows are created in this order by first_turn; the first one built becomes the view
// every later window relates to.
ShellOptions builtin_options() {
  ShellOptions o;
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tavrin";
  main.width = 800;
  main.height = 640;
  main.min_width = 640;
  main.min_height = 400;
  // The page draws its own title bar.
  main.decorations = false;
  // Main stays above other windows and off the taskbar and pager.
  main.always_on_top = true;
  main.skip_taskbar = true;

  WindowConfig quick;
  quick.label = "quick-list";
  quick.url = "quick-list.html";
  quick.title = "Quick List";
  quick.width = 420;
  quick.height = 270;
  quick.decorations = false;
  quick.always_on_top = true;
  quick.skip_taskbar = true;

  WindowConfig seq;
  seq.label = "seq-bar";
  seq.url = "seq-bar.html";
  seq.title = "Sequential Paste";
  seq.width = 300;
  seq.height = 44;
  seq.decorations = false;
  seq.resizable = false;
  // A non-focusable window gets the utility type hint from build and never takes the keyboard
  // focus.
  seq.focusable = false;
  seq.shadow = false;
  seq.always_on_top = true;
  seq.skip_taskbar = true;

  // Main comes first, so its web view becomes first_view_ and supplies the settings of the other
  // two.
  o.windows = {main, quick, seq};
  o.content_security_policy = kCsp;
  o.terms_url = TAVRIN_TERMS_URL;
  o.privacy_url = TAVRIN_PRIVACY_URL;
  o.support_email = TAVRIN_SUPPORT_EMAIL;
  return o;
}

std::unique_ptr<Shell> make_shell(ShellOptions options) {
  return std::make_unique<ShellApp>(std::move(options));
}

// ---- GtkWin ----------------------------------------------------------------

GtkWin::GtkWin(ShellApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

GtkWin::~GtkWin() = default;

// The error every window method returns once the widget has been destroyed.
std::expected<void, std::string> GtkWin::gone() const {
  return std::unexpected(fmt::format("window `{}` is gone", config_.label));
}

// The integer GDK scale factor; 1 before build and after the widget is destroyed.
int GtkWin::scale() const {
  return widget_ ? gtk_widget_get_scale_factor(widget_) : 1;
}

void GtkWin::build(WebKitWebView* related, WebKitWebContext* context, const std::string&) {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(widget_);
  gtk_window_set_title(win, config_.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config_.width),
                              static_cast<int>(config_.height));
  // Only when either minimum is given; a missing one becomes 1. Main gets 640 × 400.
  if (config_.min_width || config_.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(config_.min_width.value_or(1));
    geometry.min_height = static_cast<int>(config_.min_height.value_or(1));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win, config_.decorations);
  if (!config_.resizable) {
    // Fixed by equal minimum and maximum sizes rather than gtk_window_set_resizable:
    // a window GTK itself holds unresizable takes the web view's natural size,
    // which never shrinks, so a page could not make its window smaller.
    pin_size(static_cast<int>(config_.width), static_cast<int>(config_.height));
  }
  // Focus is refused entirely for a non-focusable window; a focusable one takes it on map only if
  // focus_on_show is set as well.
  gtk_window_set_accept_focus(win, config_.focusable);
  gtk_window_set_focus_on_map(win, config_.focusable && config_.focus_on_show);
  gtk_window_set_keep_above(win, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
  if (!config_.focusable) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // Per-pixel transparency needs an RGBA visual and a running compositor; without them a rounded
    // window gets an X shape instead.
    if (rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(widget_, rgba);
      gtk_widget_set_app_paintable(widget_, TRUE);
    } else if (config_.corner_radius > 0) {
      // Nobody blends the window's clear pixels with the desktop: its shape
      // takes the page's rounded corners instead.
      g_signal_connect(widget_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    }
  }

  auto* manager = webkit_user_content_manager_new();
  // A related view shares the web process and the very settings object of the first view, so the
  // settings set in the other branch hold for every window.
  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                         webkit_web_view_get_settings(related),
                                         "user-content-manager", manager, nullptr));
  } else {
    auto* settings = webkit_settings_new();
    // Rendering stays in software for every view.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                         settings, "user-content-manager", manager, nullptr));
    g_object_unref(settings);
  }
  g_object_unref(manager);  // the view holds it
  // The bridge goes on the manager the view actually holds, which is the one made above.
  attach_bridge(webkit_web_view_get_user_content_manager(view_), config_.label);
  attach_policies(view_);
  if (config_.transparent) {
    // A clear page background lets the RGBA visual show the desktop through transparent pages.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // `this` is user data of every handler; on_destroy clears the widget pointers before the object
  // can go away.
  g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(widget_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // Realised but not mapped: hidden until shown.
  gtk_widget_realize(widget_);
  // After realize, since the focus filter needs the GdkWindow.
  filter_grab_focus_of(widget_);
  const auto uri = fmt::format("{}/{}", kPageOrigin, config_.url);
  webkit_web_view_load_uri(view_, uri.c_str());
  // An invisible window stays realised but unmapped until show().
  if (config_.visible) gtk_widget_show(widget_);
}

// Equal minimum and maximum sizes hold the window at exactly width × height.
void GtkWin::pin_size(int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Frame extents include the window manager's decoration; logical units are multiplied by the
// scale, so frame.x 100 at scale 2 gives 200. nullopt while unmapped, when no frame is known.
std::optional<PhysicalPosition> GtkWin::frame_position() const {
  GdkWindow* gdk = widget_ ? gtk_widget_get_window(widget_) : nullptr;
  if (!gdk || !gtk_widget_get_mapped(widget_)) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale();
  return PhysicalPosition{frame.x * s, frame.y * s};
}

std::expected<void, std::string> GtkWin::show() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // The window manager places a newly mapped window itself unless we say where.
    if (remembered_) {
      const int s = scale();
      gtk_window_move(gtk_window(), remembered_->x / s, remembered_->y / s);
    }
    gtk_widget_show(widget_);
    return {};
  });
}

std::expected<void, std::string> GtkWin::hide() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // Recorded only while visible, so hiding twice keeps the position of the first hide.
    if (gtk_widget_get_visible(widget_)) {
      if (auto p = frame_position()) remembered_ = p;
      gtk_widget_hide(widget_);
    }
    // Reset so that the focus-in on the next show counts as a change in on_focus.
    has_focus_ = false;
    return {};
  });
}

std::expected<void, std::string> GtkWin::set_focus() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // A non-focusable window succeeds without doing anything.
    if (!config_.focusable) return {};
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    // A current server time makes the window manager accept the activation.
    const guint32 t = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(gtk_window(), t);
    return {};
  });
}

std::expected<void, std::string> GtkWin::unminimize() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    gtk_window_deiconify(gtk_window());
    return {};
  });
}

std::expected<void, std::string> GtkWin::minimize() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    gtk_window_iconify(gtk_window());
    return {};
  });
}

std::expected<bool, std::string> GtkWin::is_visible() {
  return app_.on_main([&]() -> std::expected<bool, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    return static_cast<bool>(gtk_widget_get_visible(widget_));
  });
}

// Three sources in order: the live frame of a mapped window, then the position saved by hide() or
// set_position(), then GTK's own idea of the position.
std::expected<PhysicalPosition, std::string> GtkWin::outer_position() {
  return app_.on_main([&]() -> std::expected<PhysicalPosition, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    if (gtk_widget_get_visible(widget_)) {
      if (auto p = frame_position()) return *p;
    }
    if (remembered_) return *remembered_;
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    const int s = scale();
    return PhysicalPosition{x * s, y * s};
  });
}

// A mapped window reports its frame including decorations; otherwise GTK's size of the window
// without a frame.
std::expected<PhysicalSize, std::string> GtkWin::outer_size() {
  return app_.on_main([&]() -> std::expected<PhysicalSize, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    const int s = scale();
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    if (gdk && gtk_widget_get_mapped(widget_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{static_cast<std::uint32_t>(frame.width * s),
                          static_cast<std::uint32_t>(frame.height * s)};
    }
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window(), &w, &h);
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}

std::expected<void, std::string> GtkWin::set_position(PhysicalPosition p) {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    const int s = scale();
    // Saved even for a hidden window, so the next show() places it here.
    remembered_ = p;
    gtk_window_move(gtk_window(), p.x / s, p.y / s);
    return {};
  });
}

std::expected<void, std::string> GtkWin::set_size(double width, double height) {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // Written as a negation so that NaN, for which every comparison is false, is refused too: 0.5
    // is refused, 99999.9 accepted.
    if (!(width >= 1 && height >= 1 && width < 100000 && height < 100000))
      return std::unexpected(fmt::format("invalid window size {}x{}", width, height));
    // Truncated: 300.7 becomes 300.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // A pinned window must get its new hints first, or its old maximum would hold it at the old
    // size.
    if (!config_.resizable) pin_size(w, h);
    gtk_window_resize(gtk_window(), w, h);
    return {};
  });
}

std::expected<double, std::string> GtkWin::scale_factor() {
  return app_.on_main([&]() -> std::expected<double, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    return static_cast<double>(scale());
  });
}

// No GdkWindow, or no monitor under it, gives an empty optional instead of an error.
std::expected<std::optional<Monitor>, std::string> GtkWin::current_monitor() {
  return app_.on_main([&]() -> std::expected<std::optional<Monitor>, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    GdkMonitor* m =
        gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
    if (!m) return std::optional<Monitor>{};
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    return std::optional<Monitor>{
        Monitor{{g.x * s, g.y * s},
                {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)},
                static_cast<double>(s)}};
  });
}

std::expected<void, std::string> GtkWin::emit(std::string_view event,
                                              const nlohmann::ordered_json& payload) {
  // Serialised here, on the caller's thread; invalid UTF-8 is replaced, not fatal.
  auto data = json_text::write(payload);
  std::string name(event);
  // The task holds a shared reference, so the window outlives it; alive and loaded are checked on
  // the main thread, and an event sent before the page has finished loading is dropped.
  app_.post_to_main([self = shared_from_this(), name = std::move(name), data = std::move(data)] {
    if (!self->alive() || !self->loaded_) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(data.c_str()));
    // Name and payload reach the function as arguments, not spliced into the script text, so
    // nothing needs escaping; the payload arrives as a JSON string, and a page without
    // __tavrinEmit ignores it.
    webkit_web_view_call_async_javascript_function(
        self->view_, "if (window.__tavrinEmit) window.__tavrinEmit(event, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

// Queued without waiting: success is returned before the script runs, and its result and errors
// are not looked at.
std::expected<void, std::string> GtkWin::eval(std::string_view script) {
  std::string code(script);
  app_.post_to_main([self = shared_from_this(), code = std::move(code)] {
    if (!self->alive()) return;
    webkit_web_view_evaluate_javascript(self->view_, code.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
  return {};
}

// Destroying the widget runs on_destroy at once, which delivers Destroyed and removes the window
// from the app.
std::expected<void, std::string> GtkWin::destroy() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    gtk_widget_destroy(widget_);
    return {};
  });
}

// The pointer in screen coordinates of GDK, in logical units, as begin_move_drag and
// begin_resize_drag expect.
std::pair<int, int> GtkWin::pointer_position() const {
  GdkDisplay* display = gtk_widget_get_display(widget_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return {x, y};
}

void GtkWin::start_drag() {
  if (!alive()) return;
  const auto [x, y] = pointer_position();
  // Button 1 and the current time: the drag is started from the page's own mouse-down handling,
  // not from a GDK event.
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
}

void GtkWin::start_resize(GdkWindowEdge edge) {
  // A fixed-size window ignores resize requests from the page.
  if (!alive() || !config_.resizable) return;
  const auto [x, y] = pointer_position();
  gtk_window_begin_resize_drag(gtk_window(), edge, 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  WindowEvent e{WindowEvent::Kind::CloseRequested};
  w->app_.deliver(*w, e);
  // The handler may set close_prevented; TRUE then keeps GTK from destroying the window.
  return e.close_prevented ? TRUE : FALSE;
}

gboolean GtkWin::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  const bool focused = event->in != 0;
  // has_focus_ filters repeated events of the same state, so the handler hears of each change
  // once.
  if (focused == w->has_focus_) return FALSE;
  w->has_focus_ = focused;
  // Losing the focus by being hidden is no news to the handler, nor is
  // losing it to a dialog of ours (the save dialog of an export).
  if (!focused && !gtk_widget_get_visible(w->widget_)) return FALSE;
  if (!focused && w->app_.own_dialog_open()) return FALSE;
  WindowEvent e{WindowEvent::Kind::Focused, focused};
  w->app_.deliver(*w, e);
  return FALSE;
}

// Re-shaped on every size allocation, so the outline follows each resize.
void GtkWin::on_size_allocate(GtkWidget* widget, GdkRectangle* area, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  cairo_region_t* outline =
      rounded_outline(area->width, area->height, static_cast<int>(w->config_.corner_radius));
  gtk_widget_shape_combine_region(widget, outline);
  cairo_region_destroy(outline);
}

gboolean GtkWin::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  const int s = w->scale();
  // Configure coordinates are logical and multiplied by the scale; one event can deliver both
  // Resized and Moved, Resized first.
  const PhysicalPosition p{event->x * s, event->y * s};
  const PhysicalSize size{static_cast<std::uint32_t>(event->width * s),
                          static_cast<std::uint32_t>(event->height * s)};
  if (w->last_size_ != size) {
    w->last_size_ = size;
    WindowEvent e{WindowEvent::Kind::Resized};
    w->app_.deliver(*w, e);
  }
  if (w->last_position_ != p) {
    w->last_position_ = p;
    WindowEvent e{WindowEvent::Kind::Moved};
    w->app_.deliver(*w, e);
  }
  return FALSE;
}

void GtkWin::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  // Cleared first, so alive() is false for the Destroyed handler and for any call it makes.
  w->widget_ = nullptr;
  w->view_ = nullptr;
  WindowEvent e{WindowEvent::Kind::Destroyed};
  w->app_.deliver(*w, e);
  w->app_.forget(*w);  // may drop the last reference: nothing after this line
}

void GtkWin::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  // loaded_ is false from the start of a load until it finishes, which is what emit checks.
  if (event == WEBKIT_LOAD_STARTED) w->loaded_ = false;
  if (event == WEBKIT_LOAD_FINISHED) w->loaded_ = true;
}

gboolean GtkWin::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  log.warn("page load failed", {{"window", w->config_.label},
                                {"uri", uri ? uri : ""},
                                {"error", error ? error->message : ""}});
  return FALSE;
}

void GtkWin::on_web_process_terminated(WebKitWebView* view,
                                       WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  log.warn("web process ended, reloading the page",
           {{"window", w->config_.label}, {"reason", static_cast<int>(reason)}});
  // Reloading runs a new load, so load-changed clears and sets loaded_ again.
  webkit_web_view_reload(view);
}

// ---- ShellApp ----------------------------------------------------------------

ShellApp::ShellApp(ShellOptions options)
    : options_(std::move(options)), tray_(std::make_unique<GtkTray>(*this)) {
  // Set again in run(), so whichever thread runs the GTK loop counts as the main thread.
  main_thread_ = std::this_thread::get_id();
}

ShellApp::~ShellApp() {
  // The worker pools go first, so no task touches the windows while they are torn down.
  pool_.reset();
  async_pool_.reset();
  blocking_pool_.reset();
  tray_.reset();
  for (guint watch : hotkey_watches_) g_source_remove(watch);
  // Copied under the lock and destroyed outside it, because on_destroy calls forget(), which takes
  // the same lock.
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

// The add_* calls only record services; run() starts them in the order they were added.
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

std::expected<void, std::string> ShellApp::run() {
  main_thread_ = std::this_thread::get_id();
  g_running = this;
  g_set_prgname("tavrin_app");
  // launch_ can stay empty: autostart then gets an empty path and restart falls back to
  // /proc/self/exe.
  if (auto launch = updater::current_launch())
    launch_ = std::move(*launch);
  else
    log.warn("cannot tell how the program was started", {{"error", launch.error()}});

  for (auto service : services_) {
    switch (service) {
      case Service::SingleInstance: {
        single_instance_ = std::make_unique<SingleInstance>();
        // An unset XDG_RUNTIME_DIR is passed on as an empty string.
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        const auto outcome =
            single_instance_->start(display_name(), runtime_dir ? runtime_dir : "", [this] {
              if (on_second_launch_) on_second_launch_(*this, {}, {});
            });
        // A second copy exits here, before any display is opened: 0 once its launch was handed
        // over, 1 when the running copy did not answer. _exit skips destructors and atexit
        // handlers, hence the explicit flush.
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
        // The explicit update target wins; otherwise the running executable is the one replaced.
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

  // Services start before the display opens; without a display run() returns this error and no
  // window is made.
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(fmt::format("cannot open display \"{}\"", display_name()));
  set_program_class();

  // The pages are small and idle for hours behind the tray icon: the web and
  // network processes start giving caches back at a third of this limit and
  // look at their memory once a minute instead of every half minute.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPagesMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPressurePollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  context_.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // The document viewer model keeps the smallest caches.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Before any view exists, so the first page load already finds both schemes.
  register_schemes(context_.get(), *this);
  pool_ = std::make_unique<WorkerPool>("command", 4);
  // Its tasks wait on the network (model actions, sync tests and passes,
  // update checks): one server that never answers must not hold up the rest.
  async_pool_ = std::make_unique<WorkerPool>("async", 4, kMostNetworkWaits);
  blocking_pool_ = std::make_unique<WorkerPool>("blocking", 4);

  // Windows and setup come on the first turn of the loop, so setup runs with the loop already
  // going; a failure ends the loop and run() returns it below.
  g_idle_add(first_turn, this);
  gtk_main();
  if (setup_error_) return std::unexpected(fmt::format("setup failed: {}", *setup_error_));
  return {};
}

void ShellApp::start_hotkeys() {
  const auto& provider = services().hotkeys;
  // Without a provider or a working service the app goes on without global hotkeys, only logging
  // why.
  auto service =
      provider ? provider->open() : std::unexpected(std::string("no hotkey service is installed"));
  if (!service) {
    log.warn("no global hotkeys", {{"error", service.error()}});
    return;
  }
  hotkeys_ = std::move(*service);
  // One watch per descriptor, their ids kept so the watches can be removed on loss or in the
  // destructor.
  for (int fd : hotkeys_->descriptors())
    hotkey_watches_.push_back(g_unix_fd_add(fd, G_IO_IN, on_hotkey_events, this));
}

gboolean ShellApp::on_hotkey_events(gint, GIOCondition, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  // A false return from dispatch_pending is read as a lost connection, and every hotkey watch is
  // removed.
  if (app->hotkeys_->dispatch_pending()) return G_SOURCE_CONTINUE;
  log.warn("global hotkeys stopped: the X server connection is lost");
  for (guint watch : app->hotkey_watches_) g_source_remove(watch);
  app->hotkey_watches_.clear();
  return G_SOURCE_REMOVE;
}

gboolean ShellApp::first_turn(gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  // Windows in configured order; the first failure skips the remaining windows and the setup.
  for (const auto& config : app->options_.windows) {
    if (auto made = app->create_on_main(config); !made) {
      app->setup_error_ = made.error();
      app->quit_loop();
      return G_SOURCE_REMOVE;
    }
  }
  // The setup runs only after every configured window exists.
  if (app->setup_) {
    if (auto ok = app->setup_(*app); !ok) {
      app->setup_error_ = ok.error();
      app->quit_loop();
    }
  }
  // The guard ran before the setup started logging: its warnings go out now.
  if (app->single_instance_)
    for (const auto& warning : app->single_instance_->take_warnings()) log.warn(warning);
  return G_SOURCE_REMOVE;
}

void ShellApp::quit_loop() {
  // Safe to call outside the loop: without a running loop nothing happens.
  if (gtk_main_level() > 0) gtk_main_quit();
}

std::expected<std::shared_ptr<GtkWin>, std::string> ShellApp::create_on_main(
    const WindowConfig& config) {
  // An empty label or one already in use is refused before anything is built.
  if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (find(config.label))
    return std::unexpected(fmt::format("a window labelled `{}` already exists", config.label));
  auto w = std::make_shared<GtkWin>(*this, config);
  {
    // Registered before build, so find() already returns the window while it is built.
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(config.label, w);
  }
  // The first window is built with no related view and makes the settings; later ones relate to
  // first_view_.
  w->build(first_view_.get(), context_.get(), options_.content_security_policy);
  // An extra reference keeps the first view available as related view even after its window is
  // destroyed.
  if (!first_view_) first_view_.reset(WEBKIT_WEB_VIEW(g_object_ref(w->view())));
  return w;
}

std::expected<std::filesystem::path, std::string> ShellApp::app_data_dir() {
  return resolve_data_dir();
}

std::shared_ptr<GtkWin> ShellApp::find(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void ShellApp::forget(const GtkWin& window) {
  std::shared_ptr<GtkWin> keep;
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(window.label());
  // Only the entry of this very object is erased; a newer window that took the same label stays.
  if (it != windows_.end() && it->second.get() == &window) {
    keep = std::move(it->second);
    windows_.erase(it);
  }
  // `keep` goes last, after the lock: it may be the final owner.
  post_to_main([keep = std::move(keep)] {});
}

std::shared_ptr<Window> ShellApp::get_window(std::string_view label) {
  return find(label);
}

// A snapshot taken under the lock; callers iterate it without holding it.
std::vector<std::shared_ptr<Window>> ShellApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [_, w] : windows_) all.push_back(w);
  return all;
}

std::expected<std::shared_ptr<Window>, std::string> ShellApp::create_window(
    const WindowConfig& config) {
  return on_main([&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    auto made = create_on_main(config);
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<Window>(*made);
  });
}

// Each monitor's geometry is converted by that monitor's own scale factor.
std::vector<Monitor> ShellApp::monitors() {
  std::vector<Monitor> all;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return all;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    all.push_back(
        {{g.x * s, g.y * s},
         {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)},
         static_cast<double>(s)});
  }
  return all;
}

std::expected<PhysicalPosition, std::string> ShellApp::cursor_position() {
  return on_main([&]() -> std::expected<PhysicalPosition, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::unexpected(std::string("no pointer device"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Screen coordinates of GDK are in units of the screen-wide scale.
    const int s = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return PhysicalPosition{x * s, y * s};
  });
}

std::expected<std::optional<Monitor>, std::string> ShellApp::monitor_from_point(
    PhysicalPosition p) {
  return on_main([&]() -> std::expected<std::optional<Monitor>, std::string> {
    // Half-open bounds: a point on a shared edge belongs to the monitor to the right or below. The
    // 64-bit sums keep origin plus size from overflowing.
    for (const auto& m : monitors()) {
      const auto right = static_cast<std::int64_t>(m.origin.x) + m.size.width;
      const auto bottom = static_cast<std::int64_t>(m.origin.y) + m.size.height;
      if (p.x >= m.origin.x && p.x < right && p.y >= m.origin.y && p.y < bottom) return m;
    }
    return std::optional<Monitor>{};
  });
}

std::expected<std::optional<Monitor>, std::string> ShellApp::primary_monitor() {
  return on_main([&]() -> std::expected<std::optional<Monitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    auto all = monitors();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // monitors() keeps the display's order, so index i here is monitor i there. Without a primary
    // monitor the first one is returned; with none at all, an empty optional.
    for (int i = 0; primary && i < static_cast<int>(all.size()); ++i)
      if (gdk_display_get_monitor(display, i) == primary) return std::optional<Monitor>{all[i]};
    if (all.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{all.front()};
  });
}

std::expected<void, std::string> ShellApp::emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) {
  // Per-window failures are ignored; this returns success even with no windows.
  for (auto& w : windows()) (void)w->emit(event, payload);
  return {};
}

std::expected<void, std::string> ShellApp::emit_to(std::string_view label, std::string_view event,
                                                   const nlohmann::ordered_json& payload) {
  auto w = find(label);
  if (!w) return std::unexpected(fmt::format("window `{}` not found", label));
  return w->emit(event, payload);
}

void ShellApp::exit(int code) {
  // _exit skips destructors and atexit handlers, so buffered output is flushed by hand.
  std::fflush(nullptr);
  ::_exit(code);
}

void ShellApp::exit_soon(int code) {
  // Two turns of the loop: the answer of the call that asked is queued on
  // the main thread just after this returns, at the default priority, and
  // goes out before a task of low priority runs.
  post_to_main([code] {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* app = running_app();
          const int code = GPOINTER_TO_INT(data);
          // app->exit does not return; the lines after it cover the case of no running app.
          if (app) app->exit(code);
          std::fflush(nullptr);
          ::_exit(code);
        },
        GINT_TO_POINTER(code), nullptr);
  });
}

void ShellApp::restart() {
  std::fflush(nullptr);
  // The new process must be able to take the guard at once.
  single_instance_.reset();
  // By path, not /proc/self/exe: after an installed update that names the old, deleted file.
  const std::string failed = launch_
                                 ? updater::relaunch(*launch_)
                                 : updater::relaunch({"/proc/self/exe", {program_invocation_name}});
  // relaunch returns only when it failed, with the reason, and the process then ends with 1.
  log.error("restart failed", {{"error", failed}});
  ::_exit(1);
}

void ShellApp::post_to_main(std::function<void()> task) {
  // The function lives on the heap, and the destroy notify frees it whether or not it ran.
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>> drop(static_cast<std::function<void()>*>(data));
      });
}

void ShellApp::run_on_main(std::function<void()> task) {
  // On the main thread the task runs directly; waiting for the loop there would block forever.
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference is sound only because this thread waits below until the task has
  // finished.
  post_to_main([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void ShellApp::spawn(std::function<void()> task) {
  // Before run() creates the pools, or after the destructor resets them, the task is not run.
  if (async_pool_) async_pool_->post(std::move(task));
}

void ShellApp::post_blocking(std::function<void()> job) {
  if (blocking_pool_) blocking_pool_->post(std::move(job));
}

void ShellApp::deliver(GtkWin& window, WindowEvent& event) {
  // Without an event handler, window events go nowhere and close_prevented stays unset.
  if (on_event_) on_event_(*this, window, event);
}

// ---- test hooks --------------------------------------------------------------

void evaluate(App& app, std::string_view label, std::string body,
              std::function<void(std::expected<nlohmann::json, std::string>)> done) {
  // Any App that is not a ShellApp is reported as having no such window.
  auto* shell = dynamic_cast<ShellApp*>(&app);
  auto w = shell ? shell->find(label) : nullptr;
  if (!w || !w->alive()) {
    done(std::unexpected(fmt::format("window `{}` not found", label)));
    return;
  }
  // The callback is moved to the heap and owned again by the completion handler, which frees it
  // after calling it.
  auto owned = std::make_unique<decltype(done)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<nlohmann::json, std::string>)>> cb(
            static_cast<std::function<void(std::expected<nlohmann::json, std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*cb)(std::unexpected(message));
          return;
        }
        GPtr<JSCValue> owned_value(value);
        // An undefined result becomes a null JSON value rather than an error.
        if (jsc_value_is_undefined(value)) {
          (*cb)(nlohmann::json());
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        // With exceptions off, text that does not parse yields nlohmann's discarded value instead
        // of throwing.
        auto parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
        g_free(text);
        (*cb)(std::move(parsed));
      },
      owned.release());
}

bool page_loaded(App& app, std::string_view label) {
  auto* shell = dynamic_cast<ShellApp*>(&app);
  auto w = shell ? shell->find(label) : nullptr;
  // False for an unknown label and until the window's page has finished loading.
  return w && w->loaded();
}

void quit(App& app) {
  // Ends the GTK loop, so run() returns; on an App that is not a ShellApp nothing happens.
  if (auto* shell = dynamic_cast<ShellApp*>(&app)) shell->quit_loop();
}

}  // namespace platform::gtk
