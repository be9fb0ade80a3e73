#include "platform/services.hpp"

namespace platform {
namespace {
Services& installed() {
  static Services s;
  return s;
}
}  // namespace

void install(Services services) { installed() = std::move(services); }

const Services& services() { return installed(); }

}  // namespace platform
