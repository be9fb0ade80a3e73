#pragma once
// Icons in the desktop's system tray as the core sees them. On Linux an icon
// docks in the XEmbed tray of the panel (platform/gtk); unit tests use
// platform/fake/fake_tray.hpp.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/image.hpp"

namespace platform {

// What the pointer did on a tray icon.
struct TrayEvent {
  enum class Kind { ButtonPressed, ButtonReleased, DoubleClick, Enter, Move, Leave };
  enum class Button { NoButton, Left, Middle, Right, Other };
  Kind kind = Kind::ButtonReleased;
  Button button = Button::NoButton;
  PhysicalPosition position;  // the pointer on the screen
};

// Called on the main thread for every event of the icon.
using TrayEventHandler = std::function<void(App& app, const TrayEvent& event)>;

struct TrayIconConfig {
  std::string id;
  RgbaImage image;
  std::string tooltip;
  TrayEventHandler on_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual std::expected<void, std::string> set_tooltip(std::string_view text) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // A new icon, shown as soon as a tray host takes it; lives until the process ends.
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(
      TrayIconConfig config) = 0;
  // The icon of `id`; nullptr when there is none.
  virtual std::shared_ptr<TrayIcon> icon(std::string_view id) = 0;
  // Whether a tray host (a panel's system tray) is there now to dock icons;
  // an icon made without one docks when a host appears later.
  virtual bool host_present() = 0;
};

}  // namespace platform
