// The windows of the application: what the core asks of a window, done on
// the main thread (window_build.cpp makes them and turns their signals into
// window events).
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include "kit/shared_kit/json_text.hpp"
#include "platform/gtk/shell_app.hpp"
#include "platform/gtk/window.hpp"

namespace platform::gtk {

// widget_ and view_ stay unset here; until they are set, alive() and scale() see no window.
GtkWin::GtkWin(ShellApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

GtkWin::~GtkWin() {
  stop_load_watch();
}

// The error every method returns once the window's widget is gone.
std::expected<void, std::string> GtkWin::gone() const {
  return std::unexpected(fmt::format("window `{}` is gone", config_.label));
}

// GTK's integer scale, 1 before a widget exists; it converts logical GTK pixels to the core's
// physical ones, e.g. 100 at scale 2 is 200.
int GtkWin::scale() const {
  return widget_ ? gtk_widget_get_scale_factor(widget_) : 1;
}

// Equal minimum and maximum hints fix the size, so the user cannot resize a window that is not
// resizable.
void GtkWin::pin_size(int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Frame extents include the window manager's decorations; an unmapped window has none, so nullopt.
std::optional<PhysicalPosition> GtkWin::frame_position() const {
  GdkWindow* gdk = widget_ ? gtk_widget_get_window(widget_) : nullptr;
  if (!gdk || !gtk_widget_get_mapped(widget_)) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale();
  return PhysicalPosition{frame.x * s, frame.y * s};
}

std::expected<void, std::string> GtkWin::show() {
  // Each call runs its body through on_main and returns the lambda's result; the lambdas capture
  // by reference.
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // The window manager places a newly mapped window itself unless we say where.
    if (remembered_) {
      const int s = scale();
      // remembered_ is physical, e.g. (400, 200) at scale 2 moves to (200, 100).
      gtk_window_move(gtk_window(), remembered_->x / s, remembered_->y / s);
    }
    gtk_widget_show(widget_);
    return {};
  });
}

std::expected<void, std::string> GtkWin::hide() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    if (gtk_widget_get_visible(widget_)) {
      // Saved before hiding so show can put the window back where it was.
      if (auto p = frame_position()) remembered_ = p;
      gtk_widget_hide(widget_);
    }
    // A hidden window holds no focus, whether or not it was visible.
    has_focus_ = false;
    return {};
  });
}

std::expected<void, std::string> GtkWin::set_focus() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // A window that is not focusable reports success without being activated.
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

std::expected<PhysicalPosition, std::string> GtkWin::outer_position() {
  return app_.on_main([&]() -> std::expected<PhysicalPosition, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    if (gtk_widget_get_visible(widget_)) {
      // Order: the live frame while visible, then the remembered position, then GTK's own position
      // scaled.
      if (auto p = frame_position()) return *p;
    }
    if (remembered_) return *remembered_;
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    const int s = scale();
    return PhysicalPosition{x * s, y * s};
  });
}

std::expected<PhysicalSize, std::string> GtkWin::outer_size() {
  return app_.on_main([&]() -> std::expected<PhysicalSize, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    const int s = scale();
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    // Mapped, the size includes decorations; otherwise gtk_window_get_size gives the size without
    // them.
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
    // Remembered even while hidden, so the next show places the window there.
    remembered_ = p;
    gtk_window_move(gtk_window(), p.x / s, p.y / s);
    return {};
  });
}

std::expected<void, std::string> GtkWin::set_size(double width, double height) {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    // Written negated so NaN fails as well; accepted values are truncated, e.g. 800.9 gives 800.
    if (!(width >= 1 && height >= 1 && width < 100000 && height < 100000))
      return std::unexpected(fmt::format("invalid window size {}x{}", width, height));
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // Pinned first, as the old fixed-size hints would otherwise hold the window at its former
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

std::expected<std::optional<Monitor>, std::string> GtkWin::current_monitor() {
  return app_.on_main([&]() -> std::expected<std::optional<Monitor>, std::string> {
    if (!alive()) return std::unexpected(gone().error());
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    GdkMonitor* m =
        gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
    if (!m) return std::optional<Monitor>{};
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    // The monitor's own scale is used, not the window's, to give its geometry in physical pixels.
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
  // shared_from_this keeps the window object alive until the closure runs; events arriving before
  // the page has loaded are dropped.
  app_.post_to_main([self = shared_from_this(), name = std::move(name), data = std::move(data)] {
    if (!self->alive() || !self->loaded_) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(data.c_str()));
    // event and payload are passed as named arguments, and the payload goes as JSON text; a page
    // without __tavrinEmit ignores it.
    webkit_web_view_call_async_javascript_function(
        self->view_, "if (window.__tavrinEmit) window.__tavrinEmit(event, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

std::expected<void, std::string> GtkWin::eval(std::string_view script) {
  std::string code(script);
  // Fire and forget: success is returned at once, and errors of the script are not reported.
  app_.post_to_main([self = shared_from_this(), code = std::move(code)] {
    if (!self->alive()) return;
    webkit_web_view_evaluate_javascript(self->view_, code.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
  return {};
}

std::expected<void, std::string> GtkWin::destroy() {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    if (!alive()) return gone();
    gtk_widget_destroy(widget_);
    return {};
  });
}

// The default seat's pointer in screen coordinates, where the move and resize drags start.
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
  // Button 1 and the current time, as the drag starts from a page call rather than a GDK event.
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
}

void GtkWin::start_resize(GdkWindowEdge edge) {
  // A window that is not resizable ignores resize requests.
  if (!alive() || !config_.resizable) return;
  const auto [x, y] = pointer_position();
  gtk_window_begin_resize_drag(gtk_window(), edge, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace platform::gtk
