#pragma once
// The webview application shell on GTK 3 and WebKitGTK: windows hosting the
// embedded pages, the page bridge, and the shell services (single instance,
// launch at login, save dialog, URL opener, process control).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"

namespace platform::gtk {

struct ShellOptions {
  // The windows created hidden before the setup step.
  std::vector<WindowConfig> windows;
  // Content-Security-Policy of every page.
  std::string content_security_policy;
};

// The built-in configuration: windows `main`, `quick-list` and `seq-bar`.
ShellOptions builtin_options();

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
