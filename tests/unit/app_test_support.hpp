/*
 * SetUp builds a fresh fake app for each test, with its data directory inside the temporary folder
 * and its three windows of fixed sizes, which the tests then query through `main`, `quick` and
 * `seq`. The two helpers open a new database connection on every call and drop it on return, so
 * `set_window_pos` and `window_pos` read and write what the code under test sees, with no
 * connection held between calls.
 */
#pragma once
// A fake application with a temporary data directory, one 1920 x 1080
// monitor and the three configured windows, for the window and start-up tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/fake/fake_app.hpp"
#include "src/db.hpp"
#include "src/windows.hpp"
#include "tests/support/temp_dir.hpp"

namespace app_test {

using test_support::TempDir;

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<platform::fake::FakeApp>();
    app->data_dir = tmp.path() / "com.tavrin.app";
    app->monitors = {{{0, 0}, {1920, 1080}, 1.0}};
    main = app->add_window("main", {800, 640});
    quick = app->add_window("quick-list", {420, 270});
    seq = app->add_window("seq-bar", {300, 44});
    // A global that outlives each test; resetting it keeps a drag suppression set by an earlier
    // test from affecting this one.
    windows::DRAG_SUPPRESS_UNTIL = 0;
  }

  void set_window_pos(const std::string& text) {
    auto conn = db::open(*app->data_dir);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::set_setting(*conn, "window_pos", text).has_value());
  }

  std::optional<std::string> window_pos() {
    auto conn = db::open(*app->data_dir);
    // nullopt both when the database cannot be opened and when the row is absent.
    if (!conn) return std::nullopt;
    return db::get_setting_str(*conn, "window_pos");
  }

  TempDir tmp;
  std::shared_ptr<platform::fake::FakeApp> app;
  std::shared_ptr<platform::fake::FakeWindow> main, quick, seq;
};

}  // namespace app_test
