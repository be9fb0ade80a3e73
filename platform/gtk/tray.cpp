// Tray icons on GTK 3: GtkStatusIcon, the one GTK widget that docks in the
// XEmbed system tray and reports every button with its number. (Indicator
// libraries cannot deliver a left click, which the application needs.)
#include <fmt/format.h>

#include "platform/gtk/tray.hpp"

#include "platform/gtk/shell_app.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <gdk/gdkx.h>

// GtkStatusIcon is deprecated in favour of D-Bus indicators, which do not serve here.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {
namespace {

// GDK numbers the buttons 1 left, 2 middle, 3 right; every other number maps to Other.
TrayEvent::Button button_of(guint number) {
  switch (number) {
    case 1:
      return TrayEvent::Button::Left;
    case 2:
      return TrayEvent::Button::Middle;
    case 3:
      return TrayEvent::Button::Right;
    default:
      return TrayEvent::Button::Other;
  }
}

}  // namespace

GtkTrayIcon::GtkTrayIcon(ShellApp& app, TrayIconConfig config)
    : app_(app),
      id_(std::move(config.id)),
      image_(std::move(config.image)),
      tooltip_(std::move(config.tooltip)),
      on_event_(std::move(config.on_event)) {}

// The tooltip timer is removed first because it carries this. Handlers using this as data are
// disconnected before the icon's reference is dropped, so no signal reaches a destroyed object.
GtkTrayIcon::~GtkTrayIcon() {
  if (tooltip_watch_) g_source_remove(tooltip_watch_);
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
}

bool GtkTrayIcon::build(std::string& error) {
  const auto w = image_.width, h = image_.height;
  // Both sides must be 1 to 1024 and the data exactly four bytes per pixel: a 16x16 image needs
  // 1024 bytes.
  if (w == 0 || h == 0 || w > 1024 || h > 1024 || image_.pixels.size() != w * h * 4) {
    error =
        fmt::format("tray image of {}x{} with {} bytes is not RGBA", w, h, image_.pixels.size());
    return false;
  }
  // A pixbuf of its own copy: the icon keeps it after `image_` is gone.
  GBytes* bytes = g_bytes_new(image_.pixels.data(), image_.pixels.size());
  GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(w), static_cast<int>(h),
                                                   static_cast<int>(w * 4)));
  g_bytes_unref(bytes);
  if (!pixbuf) {
    error = "cannot make the tray image";
    return false;
  }
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf.get());
  if (!icon_) {
    error = "cannot make the tray icon";
    return false;
  }
  // The title names the icon's own window, so the desktop (and a test) can tell it.
  gtk_status_icon_set_title(icon_, id_.c_str());
  gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  // Press and release both go to on_button, which tells them apart by event type.
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
  gtk_status_icon_set_visible(icon_, TRUE);
  // The status icon now holds the pixbuf, so the source pixels are no longer needed.
  image_.pixels.clear();
  return true;
}

// Only presses hold the tooltip back. Positions are scaled to device pixels: x_root 100.5 at scale
// 2 gives 201. Returning TRUE ends GTK's own handling of the event.
gboolean GtkTrayIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* icon = static_cast<GtkTrayIcon*>(self);
  TrayEvent e;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      e.kind = TrayEvent::Kind::ButtonPressed;
      icon->hold_tooltip();
      break;
    case GDK_2BUTTON_PRESS:
      e.kind = TrayEvent::Kind::DoubleClick;
      break;
    case GDK_BUTTON_RELEASE:
      e.kind = TrayEvent::Kind::ButtonReleased;
      break;
    default:
      return FALSE;  // triple clicks and the like mean nothing here
  }
  e.button = button_of(event->button);
  const int s = gdk_window_get_scale_factor(gdk_get_default_root_window());
  e.position = {static_cast<std::int32_t>(event->x_root * s),
                static_cast<std::int32_t>(event->y_root * s)};
  if (icon->on_event_) icon->on_event_(icon->app_, e);
  return TRUE;
}

void GtkTrayIcon::hold_tooltip() {
  // A second click while the tooltip is held does not start another timer.
  if (!icon_ || tooltip_watch_) return;
  gtk_status_icon_set_has_tooltip(icon_, FALSE);
  tooltip_watch_ = g_timeout_add(250, release_tooltip_when_left, this);
}

// Polls every 250 ms while the pointer stays inside the icon's half-open rectangle. When the
// pointer is outside, or the pointer or geometry cannot be found, tooltips return and the watch id
// is cleared.
gboolean GtkTrayIcon::release_tooltip_when_left(gpointer self) {
  auto* icon = static_cast<GtkTrayIcon*>(self);
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer && gtk_status_icon_get_geometry(icon->icon_, nullptr, &area, nullptr)) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const bool over =
        x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
    if (over) return G_SOURCE_CONTINUE;
  }
  gtk_status_icon_set_has_tooltip(icon->icon_, TRUE);
  icon->tooltip_watch_ = 0;
  return G_SOURCE_REMOVE;
}

std::expected<void, std::string> GtkTrayIcon::set_tooltip(std::string_view text) {
  return app_.on_main([&]() -> std::expected<void, std::string> {
    // The text is stored even without an icon yet, so a later build uses it.
    tooltip_ = text;
    if (icon_) gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
    // Setting the text shows tooltips again; a held one stays held.
    if (icon_ && tooltip_watch_) gtk_status_icon_set_has_tooltip(icon_, FALSE);
    return {};
  });
}

std::expected<std::shared_ptr<TrayIcon>, std::string> GtkTray::create_icon(TrayIconConfig config) {
  return app_.on_main([&]() -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    // The id check, duplicate check and insertion all run on the main thread. icons_ is also
    // locked because icon() can read it.
    if (config.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
    if (icon(config.id))
      return std::unexpected(fmt::format("a tray icon `{}` already exists", config.id));
    if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
    auto made = std::make_shared<GtkTrayIcon>(app_, std::move(config));
    std::string error;
    if (!made->build(error)) return std::unexpected(error);
    std::lock_guard lock(mutex_);
    icons_.emplace(made->id(), made);
    return std::shared_ptr<TrayIcon>(made);
  });
}

bool GtkTray::host_present() {
  return app_.on_main([] {
    GdkDisplay* display = gdk_display_get_default();
    // The XEmbed tray exists only on X11, so any other display has no host.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const auto name = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
  });
}

// std::less<> lets a string_view key search the map without building a std::string. An unknown id
// gives nullptr.
std::shared_ptr<TrayIcon> GtkTray::icon(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
