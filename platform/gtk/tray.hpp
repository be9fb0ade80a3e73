#pragma once
// Internal to the GTK shell: the system tray.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/tray.hpp"

namespace platform::gtk {

class ShellApp;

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
  // The XEmbed tray's manager selection (_NET_SYSTEM_TRAY_S<screen>) has an owner.
  bool host_present() override;

 private:
  ShellApp& app_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkTrayIcon>, std::less<>> icons_;
};

}  // namespace platform::gtk
