// How a window is made and what it reports: the GtkWindow and its web view
// built from the window's configuration, and the GTK signals turned into the
// window events of the core.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/gtk/shell_app.hpp"
#include "platform/gtk/window.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::shell"};

// A page of ours loads in well under a second. Now and then, on a busy
// machine, WebKit drops the first loads of the pages: the web process is gone,
// nothing reports it, and the views are not even loading, so the windows
// would stay blank for good. A load that has not finished after this long is
// started again in a new web process, with twice the patience each time, so a
// slow machine gets there too.
constexpr guint kFirstLoadPatienceS = 15;
constexpr guint kMostLoadPatienceS = 240;

// A `width` × `height` rectangle with its corners cut round at `radius`, one
// row of pixels at a time along the curves.
cairo_region_t* rounded_outline(int width, int height, int radius) {
  radius = std::clamp(radius, 0, std::min(width, height) / 2);
  cairo_region_t* region = cairo_region_create();
  for (int y = 0; y < radius; ++y) {
    const double dy = radius - y - 0.5;
    const int inset =
        static_cast<int>(std::lround(radius - std::sqrt(double(radius) * radius - dy * dy)));
    const cairo_rectangle_int_t top{inset, y, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{inset, height - 1 - y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  const cairo_rectangle_int_t middle{0, radius, width, height - 2 * radius};
  cairo_region_union_rectangle(region, &middle);
  return region;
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
    int& mode = event->xfocus.mode;
    if (mode == NotifyGrab || mode == NotifyUngrab) return GDK_FILTER_REMOVE;
    if (mode == NotifyWhileGrabbed) mode = NotifyNormal;
    return GDK_FILTER_CONTINUE;
  }
  const auto opcode = GPOINTER_TO_INT(xi_opcode);
  if (event->type != GenericEvent || opcode == 0 || event->xcookie.extension != opcode ||
      event->xcookie.data == nullptr)
    return GDK_FILTER_CONTINUE;
  auto* xi = static_cast<XIEvent*>(event->xcookie.data);
  if (xi->evtype != XI_FocusIn && xi->evtype != XI_FocusOut) return GDK_FILTER_CONTINUE;
  int& mode = static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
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
  static const int xi_opcode = [display] {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &opcode,
                           &event, &error)
               ? opcode
               : 0;
  }();
  gdk_window_add_filter(window, filter_grab_focus, GINT_TO_POINTER(xi_opcode));
}

// The view's tooltip text stays set (WebKit sets it from the element under
// the pointer); stopping the query before GTK's own handler keeps it unshown.
gboolean no_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void GtkWin::build(WebKitWebView* related, WebKitWebContext* context, const std::string&) {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(widget_);
  gtk_window_set_title(win, config_.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config_.width),
                              static_cast<int>(config_.height));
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
  gtk_window_set_accept_focus(win, config_.focusable);
  gtk_window_set_focus_on_map(win, config_.focusable && config_.focus_on_show);
  gtk_window_set_keep_above(win, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
  if (!config_.focusable) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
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
  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                         webkit_web_view_get_settings(related),
                                         "user-content-manager", manager, nullptr));
  } else {
    auto* settings = webkit_settings_new();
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
  attach_bridge(webkit_web_view_get_user_content_manager(view_), config_.label);
  attach_policies(view_);
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(widget_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (config_.page_tooltips)
    g_signal_connect(view_, "query-tooltip", G_CALLBACK(no_tooltip), nullptr);

  // Realised but not mapped: hidden until shown.
  gtk_widget_realize(widget_);
  filter_grab_focus_of(widget_);
  load_page();
  if (config_.visible) gtk_widget_show(widget_);
}

// Loaded by its address, not reloaded: a view whose first load never got
// under way has nothing to reload.
void GtkWin::load_page() {
  const auto uri = fmt::format("{}/{}", kPageOrigin, config_.url);
  webkit_web_view_load_uri(view_, uri.c_str());
  stop_load_watch();
  load_patience_s_ = load_patience_s_ == 0 ? kFirstLoadPatienceS
                                           : std::min(load_patience_s_ * 2, kMostLoadPatienceS);
  load_watch_ = g_timeout_add_seconds(load_patience_s_, on_load_overdue, this);
}

void GtkWin::stop_load_watch() {
  if (load_watch_ != 0) g_source_remove(load_watch_);
  load_watch_ = 0;
}

gboolean GtkWin::on_load_overdue(gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  w->load_watch_ = 0;
  if (w->loaded_ || !w->view_) return G_SOURCE_REMOVE;
  log.warn("page did not finish loading, loading it again in a new web process",
           {{"window", w->config_.label},
            {"seconds", w->load_patience_s_},
            {"progress", webkit_web_view_get_estimated_load_progress(w->view_)},
            {"responsive", webkit_web_view_get_is_web_process_responsive(w->view_) != FALSE}});
  // Ending the process reloads every page it held (on_web_process_terminated),
  // this one included; with no process to end, the page is loaded here.
  webkit_web_view_terminate_web_process(w->view_);
  if (w->load_watch_ == 0) w->load_page();
  return G_SOURCE_REMOVE;
}

gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  WindowEvent e{WindowEvent::Kind::CloseRequested};
  w->app_.deliver(*w, e);
  return e.close_prevented ? TRUE : FALSE;
}

gboolean GtkWin::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  const bool focused = event->in != 0;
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
  w->stop_load_watch();
  w->widget_ = nullptr;
  w->view_ = nullptr;
  WindowEvent e{WindowEvent::Kind::Destroyed};
  w->app_.deliver(*w, e);
  w->app_.forget(*w);  // may drop the last reference: nothing after this line
}

void GtkWin::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  if (event == WEBKIT_LOAD_STARTED) w->loaded_ = false;
  if (event == WEBKIT_LOAD_FINISHED) {
    w->loaded_ = true;
    w->stop_load_watch();
    w->load_patience_s_ = 0;
  }
}

gboolean GtkWin::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  log.warn("page load failed", {{"window", w->config_.label},
                                {"uri", uri ? uri : ""},
                                {"error", error ? error->message : ""}});
  return FALSE;
}

void GtkWin::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  log.warn("web process ended, reloading the page",
           {{"window", w->config_.label}, {"reason", static_cast<int>(reason)}});
  w->load_page();
}

}  // namespace platform::gtk
