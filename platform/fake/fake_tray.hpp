#pragma once
// In-memory system tray for unit tests: the icons the code under test built,
// with their tooltips, and their event handlers for a test to call.

#include <map>
#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace platform::fake {

class FakeTrayIcon : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayIconConfig c) : config(std::move(c)), tooltip(config.tooltip) {}

  std::string id() const override { return config.id; }
  std::expected<void, std::string> set_tooltip(std::string_view text) override;

  TrayIconConfig config;
  std::string tooltip;
  bool fail_tooltip = false;
};

class FakeTray : public Tray {
 public:
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(TrayIconConfig config) override;
  std::shared_ptr<TrayIcon> icon(std::string_view id) override;
  bool host_present() override { return host; }

  std::shared_ptr<FakeTrayIcon> find(const std::string& id);

  bool fail_create = false;
  bool host = true;

 private:
  std::map<std::string, std::shared_ptr<FakeTrayIcon>, std::less<>> icons_;
};

}  // namespace platform::fake
