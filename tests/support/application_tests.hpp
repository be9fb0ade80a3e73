#pragma once
// The main of a session test that runs its cases inside the real application:
// the X11 desktop services, the application's own start on the GTK shell, and
// the cases run on the main thread once the setup step has succeeded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/gtk/shell.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/lib.hpp"
#include "tests/support/page_calls.hpp"

namespace tavrin_test {

// Runs every test case in the application (`ShellType` wraps the GTK shell
// like AfterSetupShell), with `app` set to it, and ends the process with the
// cases' status. `keychain` is the secret store of the run; none by default.
template <typename ShellType = AfterSetupShell>
[[noreturn]] void run_tests_in_application(platform::App*& app,
                                           std::shared_ptr<platform::SecretStore> keychain = {}) {
  ::setenv("NO_AT_BRIDGE", "1", 0);
  auto services = platform::x11::make_services(platform::x11::Mode::LongLived);
  services.secret_store = std::move(keychain);
  platform::install(std::move(services));
  int status = 1;
  ShellType shell(platform::gtk::make_shell(), [&](platform::App& running) {
    app = &running;
    status = RUN_ALL_TESTS();
  });
  if (auto ran = lib::build_and_run(shell); !ran) {
    std::fprintf(stderr, "the application did not run: %s\n", ran.error().c_str());
    std::_Exit(1);
  }
  // Capture and the clip writer are still running: end without tearing them down.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tavrin_test
