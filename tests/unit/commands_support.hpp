#pragma once
// The command surface driven as the shell drives it: a fake application with
// a temporary data directory, the three windows and the in-memory desktop, and
// page calls through the real dispatcher with their answers read back.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/db.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/db_test_support.hpp"

namespace commands_test {

using Json = nlohmann::ordered_json;

// What a call got: not handled (the shell answers "Command {} not found"),
// no answer yet (an asynchronous command's task has not run), or one answer.
struct Reply {
  bool handled = false;
  std::optional<bool> ok;
  Json value;

  bool operator==(const Reply&) const = default;
  static Reply resolved(Json v) { return {true, true, std::move(v)}; }
  static Reply rejected(Json v) { return {true, false, std::move(v)}; }
  friend std::ostream& operator<<(std::ostream& out, const Reply& r) {
    if (!r.handled) return out << "not handled";
    if (!r.ok) return out << "no answer";
    return out << (*r.ok ? "ok " : "err ") << r.value.dump();
  }
};

class CommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = platform::fake::install_fake_desktop();
    app = std::make_shared<platform::fake::FakeApp>();
    app->data_dir = tmp.path() / "com.tavrin.app";
    app->monitors = {{{0, 0}, {1920, 1080}, 1.0}};
    main = app->add_window("main", {800, 640});
    app->add_window("quick-list", {420, 270});
    seq_bar = app->add_window("seq-bar", {300, 44});
    conn = db_test::open_db(*app->data_dir);
  }

  // One page call from `main` (or the window `from`), as the shell hands it to the dispatcher.
  Reply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
             std::shared_ptr<platform::Window> from = nullptr) {
    auto reply = std::make_shared<Reply>();
    platform::Invocation invocation{cmd, args, from ? from : main,
                                    platform::Responder([reply](bool ok, const Json& v) {
                                      reply->ok = ok;
                                      reply->value = v;
                                    })};
    reply->handled = commands::dispatch(*app, invocation);
    app->run_spawned();  // the asynchronous rows answer from their task
    return *reply;
  }

  std::int64_t add_text(const std::string& text, bool pinned = false, std::int64_t at = 1000) {
    return db_test::insert_row(conn, {.text = text, .created_at = at, .pinned = pinned});
  }

  test_support::TempDir tmp;
  std::shared_ptr<platform::fake::FakeDesktop> desktop;
  std::shared_ptr<platform::fake::FakeApp> app;
  std::shared_ptr<platform::fake::FakeWindow> main, seq_bar;
  db::Connection conn;
};

}  // namespace commands_test
