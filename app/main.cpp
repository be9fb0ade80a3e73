// The desktop application.
#include <cstdlib>

#include "platform/gtk/shell.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/lib.hpp"

int main() {
  // The accessibility bridge stays as the desktop has it: screen readers read
  // and drive every window through it.
  // WebKit's own monitor thread would read the system's memory figures every
  // few seconds for as long as the tray icon lives; the web and network
  // processes keep their own, slower pressure checks (set up by the shell).
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  // The pages' script heap is small: the web process's collector marks it on
  // its own thread instead of waking a helper thread per core for every
  // collection, which cost several times the marking itself.
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
  // The pages' scripts stop at the baseline compiler: the optimizing tiers
  // kept about 8 MiB of compiler and code memory in the web process, for a
  // millisecond or two on a search keystroke over 10,000 entries.
  ::setenv("JSC_useDFGJIT", "0", 0);
  auto services = platform::x11::make_services(platform::x11::Mode::LongLived);
  // The keychain of the WebDAV password and the model-service key.
  services.secret_store = platform::secret::make_libsecret_store();
  platform::install(std::move(services));
  lib::run(platform::gtk::make_shell());
  return 0;
}
