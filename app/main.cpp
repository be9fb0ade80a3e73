// The desktop application.
#include <cstdlib>

#include "platform/gtk/shell.hpp"
#include "src/lib.hpp"

int main() {
  // GTK and WebKit would otherwise start an accessibility bus of their own.
  ::setenv("NO_AT_BRIDGE", "1", 0);
  lib::run(platform::gtk::make_shell());
  return 0;
}
