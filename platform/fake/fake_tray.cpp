/*
 * Backs the fake tray with a map of icons by id. create_icon refuses while fail_create is set or
 * when the id is already taken; otherwise it keeps the icon, so icon() and find() later answer
 * that same object, and nullptr for an unknown id. A failing set_tooltip leaves the stored tooltip
 * unchanged.
 */
#include "platform/fake/fake_tray.hpp"

#include <fmt/format.h>

namespace platform::fake {

std::expected<void, std::string> FakeTrayIcon::set_tooltip(std::string_view text) {
  if (fail_tooltip) return std::unexpected(std::string("fake: set_tooltip failed"));
  tooltip = text;
  return {};
}

std::expected<std::shared_ptr<TrayIcon>, std::string> FakeTray::create_icon(TrayIconConfig config) {
  if (fail_create) return std::unexpected(std::string("fake: create_icon failed"));
  if (icons_.contains(config.id))
    return std::unexpected(fmt::format("a tray icon `{}` already exists", config.id));
  auto icon = std::make_shared<FakeTrayIcon>(std::move(config));
  icons_.emplace(icon->id(), icon);
  return icon;
}

std::shared_ptr<TrayIcon> FakeTray::icon(std::string_view id) {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeTrayIcon> FakeTray::find(const std::string& id) {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace platform::fake
