#pragma once
// The GTK shell in the test's own process, in a private X session, for the
// session tests of the embedded pages in the real web view, the page bridge
// both ways, the picture scheme, the navigation rules and the shell's services.
// The tests run inside the shell's setup step, with the event loop turning
// while each one waits for the page: a test program's main() is
// run_in_shell(), which sets up one shell for the process.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/gtk/shell.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/signing_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace app_shell_test {

using nlohmann::json;
inline platform::App* g_app = nullptr;
inline std::atomic<int> g_close_requests{0};

// The update server of this process: a manifest that offers 99.0.0 and its
// signed file, which the updater installs over a copy of a program. Until the
// updater test opens the offer there is no manifest: the main page's own
// scheduled check fails, however early it runs, and a failed check leaves the
// shell's offer as it was.
struct UpdateFixture {
  std::atomic<bool> offering{false};
  test_support::SigningKeys keys;
  test_support::TempDir dir;
  std::filesystem::path target = dir.path() / "tavrin_app";
  std::string file = std::string(300000, 'u');
  test_support::HttpServer server{[this](const test_support::HttpRequest& r) {
    if (r.target == "/updates/tavrin/latest.json" && offering)
      return test_support::HttpResponse{200, {}, manifest()};
    if (r.target == "/files/tavrin_app") return test_support::HttpResponse{200, {}, file};
    return test_support::HttpResponse{404, {}, ""};
  }};
  std::string manifest() const {
    return json{{"version", "99.0.0"},
                {"notes", "Faster."},
                {"pub_date", "2026-12-01"},
                {"platforms",
                 {{platform::updater::platform_key(),
                   {{"url", server.base_url() + "files/tavrin_app"},
                    {"signature", keys.sign(file)},
                    {"size", file.size()}}}}}}
        .dump();
  }
};
inline UpdateFixture* g_update = nullptr;

// The web process writes console messages to standard output; a thread keeps
// a copy of everything written there while passing it on.
class StdoutTap {
 public:
  void start() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    real_ = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    reader_ = std::thread([this, in = fds[0]] {
      char buf[4096];
      for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
        (void)!::write(real_, buf, static_cast<size_t>(n));
        std::lock_guard lock(mutex_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
    reader_.detach();
  }
  std::string text() {
    std::fflush(stdout);
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int real_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};
inline StdoutTap g_stdout;

// Turns the event loop until `done` or `limit` has passed; the default allows
// for a busy machine.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The result of an async function body run in the page of `label`.
inline std::expected<json, std::string> js(
    const std::string& label, const std::string& body,
    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // A test run alone, or first, must not reach the page before it has loaded.
  if (g_app->get_window(label) &&
      !spin_until([&] { return platform::gtk::page_loaded(*g_app, label); },
                  std::chrono::seconds(60)))
    return std::unexpected(std::string("the page did not load"));
  std::optional<std::expected<json, std::string>> result;
  platform::gtk::evaluate(*g_app, label, body, [&](auto r) { result = std::move(r); });
  if (!spin_until([&] { return result.has_value(); }, limit))
    return std::unexpected(std::string("timed out"));
  return *result;
}

// What the native bridge answers for one raw message, as the page receives it.
inline json post(const std::string& label, const std::string& message) {
  auto r = js(label, "return JSON.parse(await window.webkit.messageHandlers.tavrin.postMessage(" +
                         message + "));");
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(json("script failed"));
}

// Texts whose JSON form needs care: every control character, '"' and '\\',
// U+007F, U+2028 and U+2029 (line ends in older script syntax), text beyond
// ASCII, bytes that are not UTF-8, and a megabyte list as a history gives.
inline nlohmann::ordered_json awkward_texts() {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < 5000; ++i)
    list.push_back(
        {{"id", i},
         {"preview", "剪贴板 entry " + std::to_string(i) + " \n" + std::string(200, 'x')}});
  return {{"controls", controls + "\"\\\x7F"},
          {"separators", "a\u2028b\u2029c"},
          {"beyond_ascii", "é 中文 😀"},
          {"not_utf8",
           "ok\xFF\xC0\xAF"
           "end\xE4\xB8"},
          {"list", list}};
}

// Commands of the test's own dispatcher.
inline bool dispatch(platform::App&, platform::Invocation& call) {
  if (call.cmd == "awkward") {
    call.responder.resolve(awkward_texts());
    return true;
  }
  if (call.cmd == "sized") {
    const auto bytes = call.args.value("bytes", std::size_t{0});
    call.responder.resolve(std::string(bytes, 's'));
    return true;
  }
  if (call.cmd == "echo") {
    call.responder.resolve({{"window", call.window->label()}, {"args", call.args}});
    return true;
  }
  if (call.cmd == "fail") {
    call.responder.reject({{"code", "test.failed"}, {"detail", "失败"}});
    return true;
  }
  if (call.cmd == "later") {
    std::thread([r = call.responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      r.resolve("late");
    }).detach();
    return true;
  }
  // Handled, but the answer is dropped.
  // A dispatcher that throws: the shell's command thread must survive it.
  if (call.cmd == "throws") throw std::runtime_error("dispatcher blew up");
  return call.cmd == "forgotten";
}

// The whole test program: the shell, its services and dispatcher, and every
// test run in its setup step; the tests' exit status.
inline int run_in_shell(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_stdout.start();
  UpdateFixture update;
  g_update = &update;
  std::filesystem::copy_file("/bin/true", update.target);
  auto options = platform::gtk::builtin_options();
  options.update_source = {update.server.base_url(), update.keys.public_base64(), false};
  options.update_target = update.target;
  options.terms_url = "https://terms.example";
  options.privacy_url = "";
  options.support_email = "help@example.org";
  auto shell = platform::gtk::make_shell(options);
  shell->add_autostart();
  shell->add_dialogs();
  shell->add_opener();
  shell->add_updater();
  shell->set_dispatcher(dispatch);
  // As the application does: a close request keeps the window and hides it.
  shell->set_window_event_handler(
      [](platform::App&, platform::Window& window, platform::WindowEvent& event) {
        if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
        event.prevent_close();
        ++g_close_requests;
        (void)window.hide();
      });
  int status = 1;
  shell->set_setup([&](platform::App& app) -> std::expected<void, std::string> {
    g_app = &app;
    status = RUN_ALL_TESTS();
    platform::gtk::quit(app);
    return {};
  });
  auto ran = shell->run();
  if (!ran) {
    std::fprintf(stderr, "shell failed: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}

}  // namespace app_shell_test
