#include "platform/services.hpp"

namespace platform {
namespace {

// Never destroyed: detached threads (capture, the clipboard server) read the
// services until the very end of the process, after static destructors ran.
union ServicesHolder {
  Services value;
  constexpr ServicesHolder() : value() {}
  ~ServicesHolder() {}
};
constinit ServicesHolder installed;

}  // namespace

void install(Services services) {
  installed.value = std::move(services);
}

const Services& services() {
  return installed.value;
}

}  // namespace platform
