#pragma once
// Internal to the GTK shell: a window of the application, a GtkWindow holding
// one web view with its page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/app.hpp"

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
  // Loads the window's page, and again when the load has not finished in time
  // (window_build.cpp).
  void load_page();
  void stop_load_watch();
  static gboolean on_load_overdue(gpointer self);

  ShellApp& app_;
  WindowConfig config_;
  GtkWidget* widget_ = nullptr;  // owned by GTK as a toplevel
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  guint load_watch_ = 0;       // the timer of the load under way, 0 when none
  guint load_patience_s_ = 0;  // how long that load may take
  bool has_focus_ = false;
  std::optional<PhysicalPosition> remembered_;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
};

}  // namespace platform::gtk
