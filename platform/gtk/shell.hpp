#pragma once
// The webview application shell on GTK 3 and WebKitGTK: windows hosting the
// embedded pages, the page bridge, and the shell services (single instance,
// launch at login, save dialog, URL opener, self-updater, process control).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/updater/updater.hpp"

namespace platform::gtk {

struct ShellOptions {
  // The windows created hidden before the setup step.
  std::vector<WindowConfig> windows;
  // Content-Security-Policy of every page.
  std::string content_security_policy;
  // Where the self-updater looks for updates, and the file an update replaces
  // (empty: the running executable).
  updater::Source update_source = updater::builtin_source();
  std::filesystem::path update_target;
  // The addresses of the About rows; "" where the build names none.
  std::string terms_url;
  std::string privacy_url;
  std::string support_email;
};

// The built-in configuration: windows `main`, `quick-list` and `seq-bar`, the
// update source and the About addresses of the build.
ShellOptions builtin_options();

// It also sets the web engine's settings in the environment: make the shell
// before starting threads that may read the environment.
std::unique_ptr<Shell> make_shell(ShellOptions options = builtin_options());

// The per-user data directory: $XDG_DATA_HOME/com.tavrin.app, else
// ~/.local/share/com.tavrin.app.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// For in-process tests and benchmarks, on the main thread of a running shell:
// runs `body` as the body of an async JavaScript function in the page of
// `label` and hands its JSON result (or the error) to `done`.
void evaluate(App& app, std::string_view label, std::string body,
              std::function<void(std::expected<nlohmann::json, std::string>)> done);
// Whether the page of `label` finished loading.
bool page_loaded(App& app, std::string_view label);
// Ends the event loop: run() returns.
void quit(App& app);

}  // namespace platform::gtk
