// The desktop application.
#include <utility>

#include "platform/gtk/shell.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/lib.hpp"

int main() {
  // The accessibility bridge stays as the desktop has it: screen readers read
  // and drive every window through it.
  // The shell first: it sets the web engine's environment before the
  // services start their threads.
  auto shell = platform::gtk::make_shell();
  auto services = platform::x11::make_services(platform::x11::Mode::LongLived);
  // The keychain of the WebDAV password and the model-service key.
  services.secret_store = platform::secret::make_libsecret_store();
  platform::install(std::move(services));
  lib::run(std::move(shell));
  return 0;
}
