/*
 * Passes an application name through only when it is present and valid UTF-8, and asks any
 * installed workspace service to deactivate this application.
 */
#include "src/pboard.hpp"

#include "kit/shared_kit/text.hpp"
#include "platform/services.hpp"

namespace pboard {

std::optional<std::string> localized_name(const std::optional<std::string>& name) {
  if (!name || !text::valid_utf8(*name)) return std::nullopt;
  return name;
}

void deactivate_self() {
  if (const auto& workspace = platform::services().workspace) workspace->deactivate_self();
}

}  // namespace pboard
