// The sync passwords in the keychain: items under the service and user name,
// failures passed on, and the store the environment selects.

#include "src/sync_credentials.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/fake/fake_secret_store.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace sync_credentials {
namespace {

using sync_test::ScopedEnv;

// The memory store is chosen only when E2E is exactly 1; any other value, or none, gives the
// keyring store, and with SYNC_USERNAME unset the memory store holds SYNC_MEMORY_PASSWORD under
// the name e2e.
TEST(CredentialStoreFromEnvTest, MemoryStoreOnlyForE2eExactlyOne) {
  auto keychain = std::make_shared<platform::fake::FakeSecretStore>();
  ScopedEnv pw("SYNC_MEMORY_PASSWORD", "pw");
  ScopedEnv user("SYNC_USERNAME", std::nullopt);
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},   {"true", false}, {"01", false},
      {"1 ", false}, {"", false},     {std::nullopt, false},
  };
  for (const auto& [e2e, memory] : cases) {
    // Declared inside the loop, so each case restores E2E before the next one sets it.
    ScopedEnv flag("E2E", e2e);
    auto store = credential_store_from_env(keychain);
    EXPECT_EQ(dynamic_cast<sync_engine::MemoryCredentialStore*>(store.get()) != nullptr, memory)
        << e2e.value_or("<unset>");
    EXPECT_EQ(dynamic_cast<KeyringStore*>(store.get()) != nullptr, !memory);
    if (memory) {
      EXPECT_EQ(store->get_password("e2e").value(), "pw");
    }
  }
}

// The service name comes from SYNC_KEYRING_SERVICE; unset, empty or invalid-byte values fall back
// to the default name.
TEST(KeyringStoreTest, ServiceNameFromTheEnvironment) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "kelsaro.webdav"},
      {"", "kelsaro.webdav"},
      {"\xff\xfe", "kelsaro.webdav"},
      {"tavrin.test", "tavrin.test"},
  };
  for (const auto& [value, service] : cases) {
    ScopedEnv env("SYNC_KEYRING_SERVICE", value);
    // A null keychain is enough here because only the service name is read.
    EXPECT_EQ(KeyringStore::from_env(nullptr)->service(), service);
  }
}

// A missing item reads as no password and deleting it succeeds; a keychain failure reaches all
// three calls as the same text, and clearing the failure shows the item was kept.
TEST(KeyringStoreTest, ItemsUnderServiceAndUserNameWithFailuresPassedOn) {
  auto keychain = std::make_shared<platform::fake::FakeSecretStore>();
  KeyringStore store(keychain, "svc");
  EXPECT_EQ(store.get_password("alice").value(), std::nullopt);
  EXPECT_TRUE(store.delete_password("alice").has_value());
  ASSERT_TRUE(store.set_password("alice", "s3cret").has_value());
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  EXPECT_EQ(keychain->items(), (Items{{{"svc", "alice"}, "s3cret"}}));
  EXPECT_EQ(store.get_password("alice").value(), "s3cret");

  keychain->fail_with("the keyring is locked");
  EXPECT_EQ(store.get_password("alice").error(), "the keyring is locked");
  EXPECT_EQ(store.set_password("alice", "x").error(), "the keyring is locked");
  EXPECT_EQ(store.delete_password("alice").error(), "the keyring is locked");
  keychain->fail_with(std::nullopt);
  EXPECT_EQ(store.get_password("alice").value(), "s3cret");

  ASSERT_TRUE(store.delete_password("alice").has_value());
  EXPECT_TRUE(keychain->items().empty());
}

// With no keychain, every call fails with a non-empty text instead of succeeding.
TEST(KeyringStoreTest, WithoutAKeychainEveryCallFailsWithAText) {
  KeyringStore store(nullptr, "svc");
  EXPECT_FALSE(store.get_password("alice").error().empty());
  EXPECT_FALSE(store.set_password("alice", "p").error().empty());
  EXPECT_FALSE(store.delete_password("alice").error().empty());
}

}  // namespace
}  // namespace sync_credentials
