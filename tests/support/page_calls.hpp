#pragma once
// For tests and benchmarks that run the GTK shell in their own process, on its
// main thread: scripts run in a page while the event loop turns, page calls
// through the native bridge exactly as a page sends them, and the real
// application's start with a hook run once its setup step has succeeded.

#include <glib.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/gtk/shell.hpp"

namespace tavrin_test {

// Turns the event loop until `done` or `timeout` has passed.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The JSON result of `body`, run as an async function in the page of `label`.
inline std::expected<nlohmann::json, std::string> run_in_page(
    platform::App& app, const std::string& label, const std::string& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto result = std::make_shared<std::optional<std::expected<nlohmann::json, std::string>>>();
  platform::gtk::evaluate(app, label, body, [result](auto r) { *result = std::move(r); });
  if (!spin_until([&] { return result->has_value(); }, timeout))
    return std::unexpected(std::string("timed out"));
  return **result;
}

// Whether `expression` comes true in the page of `label` within `timeout`;
// it is asked again and again while the event loop turns.
inline bool page_says(platform::App& app, const std::string& label, const std::string& expression,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const auto answer = run_in_page(app, label, "return !!(" + expression + ");");
    if (answer && *answer == nlohmann::json(true)) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The answer envelope that the page of `label` receives for one call through
// the native bridge: {"ok": value} or {"err": value}.
inline std::expected<nlohmann::json, std::string> page_call(
    platform::App& app, const std::string& label, const std::string& cmd,
    const nlohmann::json& args = nlohmann::json::object()) {
  const nlohmann::json message = {{"cmd", cmd}, {"args", args}};
  return run_in_page(app, label,
                     "return JSON.parse(await window.webkit.messageHandlers.tavrin.postMessage(" +
                         message.dump() + "));");
}

// A shell that runs `after_setup` on the main thread once the setup step that
// the program installs has succeeded, and then ends the event loop.
class AfterSetupShell : public platform::Shell {
 public:
  AfterSetupShell(std::unique_ptr<platform::Shell> shell,
                  std::function<void(platform::App&)> after_setup)
      : shell_(std::move(shell)), after_setup_(std::move(after_setup)) {}

  void add_single_instance(platform::SecondLaunchHandler h) override {
    shell_->add_single_instance(std::move(h));
  }
  void add_autostart() override { shell_->add_autostart(); }
  void add_hotkeys() override { shell_->add_hotkeys(); }
  void add_dialogs() override { shell_->add_dialogs(); }
  void add_opener() override { shell_->add_opener(); }
  void add_updater() override { shell_->add_updater(); }
  void add_process() override { shell_->add_process(); }
  void set_dispatcher(platform::Dispatcher d) override { shell_->set_dispatcher(std::move(d)); }
  void set_window_event_handler(platform::WindowEventHandler h) override {
    shell_->set_window_event_handler(std::move(h));
  }
  void set_setup(platform::SetupHook setup) override {
    shell_->set_setup([setup = std::move(setup), after = after_setup_](
                          platform::App& app) -> std::expected<void, std::string> {
      if (auto ok = setup(app); !ok) return ok;
      after(app);
      platform::gtk::quit(app);
      return {};
    });
  }
  std::expected<void, std::string> run() override { return shell_->run(); }

 private:
  std::unique_ptr<platform::Shell> shell_;
  std::function<void(platform::App&)> after_setup_;
};

}  // namespace tavrin_test
