/*
 * Checks UserError's three forms: JSON, display text and fmt formatting. make takes a code and a
 * detail; with appends a key/value pair and returns a new error, leaving its source as it was;
 * from wraps plain failure text under the code "internal". to_json and to_command_error must give
 * the same text, with sorted keys and params left out only when there are none.
 */
#include "kit/shared_kit/user_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UserError, JsonFormHasSortedKeysAndLeavesOutEmptyParams) {
  const std::string key = "evoke_hotkey";
  std::string owned_msg = "Unauthorized";
  struct Case {
    const char* name;
    UserError error;
    const char* json;
  };
  // Params are written as pairs in call order, and an empty value is still written; only a list
  // with no pairs is left out.
  const Case cases[] = {
      {"no params", UserError::make("seq.empty", "队列为空"),
       R"j({"code":"seq.empty","detail":"队列为空"})j"},
      {"one param from a reference",
       UserError::make("hotkey.register_failed", "热键注册失败(可能被其他程序占用)")
           .with("key", key),
       R"j({"code":"hotkey.register_failed","detail":"热键注册失败(可能被其他程序占用)","params":[["key","evoke_hotkey"]]})j"},
      {"params keep the order of the calls",
       UserError::make("ai.http_error", "AI 服务错误 HTTP 401 Unauthorized")
           .with("status", "401 Unauthorized")
           .with("msg", std::move(owned_msg)),
       R"j({"code":"ai.http_error","detail":"AI 服务错误 HTTP 401 Unauthorized","params":[["status","401 Unauthorized"],["msg","Unauthorized"]]})j"},
      {"an empty value is still written",
       UserError::make("ai.http_error", "AI 服务错误 HTTP 500 Internal Server Error")
           .with("status", "500 Internal Server Error")
           .with("msg", ""),
       R"j({"code":"ai.http_error","detail":"AI 服务错误 HTTP 500 Internal Server Error","params":[["status","500 Internal Server Error"],["msg",""]]})j"},
      {"from a failure text", UserError::from("database is locked"),
       R"j({"code":"internal","detail":"database is locked"})j"},
      {"from the empty text", UserError::from(""), R"j({"code":"internal","detail":""})j"},
  };
  // Both JSON forms are compared against the same expected text.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_json().dump(), c.json) << c.name;
    EXPECT_EQ(c.error.to_command_error().dump(), c.json) << c.name;
  }
}

// Neither the code nor the params appear in display or fmt output, only the detail.
TEST(UserError, DisplayFormIsTheDetailAlone) {
  const UserError error =
      UserError::make("hotkey.register_failed", "热键注册失败(可能被其他程序占用)")
          .with("key", "quick_paste");
  EXPECT_EQ(error.display(), "热键注册失败(可能被其他程序占用)");
  EXPECT_EQ(fmt::format("quick paste failed: {}", error),
            "quick paste failed: 热键注册失败(可能被其他程序占用)");
  EXPECT_EQ(fmt::format("{}", UserError::from("disk full")), "disk full");
}

// with on a const error returns a copy with the pair added, so the base still has no params.
TEST(UserError, WithOnAKeptErrorLeavesTheOriginalAlone) {
  const UserError base =
      UserError::make("hotkey.register_failed", "热键注册失败(可能被其他程序占用)");
  const UserError first = base.with("key", "seq_hotkey");
  EXPECT_TRUE(base.params.empty());
  ASSERT_EQ(first.params.size(), 1u);
  EXPECT_EQ(first.params[0], (std::pair<std::string, std::string>{"key", "seq_hotkey"}));
}

}  // namespace
