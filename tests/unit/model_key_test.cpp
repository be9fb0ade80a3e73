// The model-service key item against an in-memory keychain and a temporary
// history store: reading with the legacy row moved, storing, and a keychain
// that is missing or failing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/fake/fake_secret_store.hpp"
#include "src/model_key.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using ::testing::HasSubstr;

class ModelKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::fake::install_secret_store(keychain_); }
  void TearDown() override { platform::fake::install_secret_store(nullptr); }

  std::optional<std::string> item() const {
    auto items = keychain_->items();
    auto it = items.find({std::string(model_key::kService), std::string(model_key::kAccount)});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> legacy_row() { return db::get_setting_str(conn_, "ai_api_key"); }

  db_test::TempDir dir_;
  db::Connection conn_ = db_test::open_db(dir_.path());
  std::shared_ptr<platform::fake::FakeSecretStore> keychain_ =
      std::make_shared<platform::fake::FakeSecretStore>();
};

struct ReadCase {
  const char* name;
  std::optional<std::string> row;   // legacy settings row
  std::optional<std::string> held;  // item already in the keychain
  bool keychain_fails;
  std::optional<std::string> key;         // what read answers
  std::optional<std::string> item_after;  // keychain item afterwards
  std::optional<std::string> row_after;   // legacy row afterwards
};

TEST_F(ModelKeyTest, ReadMovesTheLegacyRowAndTreatsBlankAsNoKey) {
  const ReadCase cases[] = {
      {"nothing stored", {}, {}, false, {}, {}, {}},
      {"item only", {}, "sk-1", false, "sk-1", "sk-1", {}},
      {"item kept as written", {}, " sk-1 ", false, " sk-1 ", " sk-1 ", {}},
      {"blank item", {}, " \t\u3000", false, {}, " \t\u3000", {}},
      {"empty item", {}, "", false, {}, "", {}},
      {"legacy row moved over the item", "sk-old", "sk-new", false, "sk-old", "sk-old", {}},
      {"blank legacy row moved, no key", "  ", {}, false, {}, "  ", {}},
      {"keychain fails: row serves and stays", "sk-old", {}, true, "sk-old", {}, "sk-old"},
      {"keychain fails, no row: no key", {}, "sk-1", true, {}, "sk-1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_->fail_with(std::nullopt);
    ASSERT_TRUE(keychain_->delete_secret(model_key::kService, model_key::kAccount));
    ASSERT_TRUE(conn_.execute_batch("DELETE FROM settings WHERE key = 'ai_api_key'"));
    if (c.held) {
      ASSERT_TRUE(keychain_->set_secret(model_key::kService, model_key::kAccount, *c.held));
    }
    if (c.row) {
      ASSERT_TRUE(db::set_setting(conn_, "ai_api_key", *c.row));
    }
    if (c.keychain_fails) keychain_->fail_with("keyring is locked");

    EXPECT_EQ(model_key::read(conn_), c.key);

    keychain_->fail_with(std::nullopt);
    EXPECT_EQ(item(), c.item_after);
    EXPECT_EQ(legacy_row(), c.row_after);
  }
}

TEST_F(ModelKeyTest, StoreDeletesTheLegacyRowAndWritesTheKeyUnchanged) {
  ASSERT_TRUE(db::set_setting(conn_, "ai_api_key", "sk-old"));
  ASSERT_TRUE(model_key::store(conn_, "  sk-new "));
  EXPECT_EQ(item(), "  sk-new ");
  EXPECT_EQ(legacy_row(), std::nullopt);
  EXPECT_EQ(model_key::read(conn_), "  sk-new ");
}

TEST_F(ModelKeyTest, StoreAnswersTheKeychainFailure) {
  keychain_->fail_with("keyring is locked");
  auto stored = model_key::store(conn_, "sk-1");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "keyring is locked");
}

TEST_F(ModelKeyTest, WithoutAKeychainStoringFailsAndTheLegacyRowStays) {
  platform::fake::install_secret_store(nullptr);
  auto stored = model_key::store(conn_, "sk-1");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error(), HasSubstr("keychain"));

  ASSERT_TRUE(db::set_setting(conn_, "ai_api_key", "sk-old"));
  EXPECT_EQ(model_key::read(conn_), "sk-old");
  EXPECT_EQ(legacy_row(), "sk-old");
}

TEST_F(ModelKeyTest, StoreWithoutASettingsTableAnswersTheStorageText) {
  // A connection whose table is gone: the deletion fails before the keychain is touched.
  ASSERT_TRUE(conn_.execute_batch("DROP TABLE settings"));
  auto stored = model_key::store(conn_, "sk-1");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error(), HasSubstr("settings"));
  EXPECT_EQ(item(), std::nullopt);
}

}  // namespace
