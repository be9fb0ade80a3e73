/*
 * Keeps the model-service key as one secret-store item under kService and kAccount. read first
 * looks for the legacy settings row, moves its value into the secret store and deletes the row
 * only after that write succeeds; otherwise it reads the secret store. store deletes the legacy
 * row before writing, because read prefers a legacy row and would otherwise answer the old value
 * over the new key.
 */
#include "src/model_key.hpp"

#include "kit/shared_kit/text.hpp"
#include "platform/services.hpp"

namespace model_key {
namespace {

constexpr std::string_view kLegacyKey = "ai_api_key";
constexpr std::string_view kNoKeychain = "no keychain service is available in this process";

// Without a secret store the error is the kNoKeychain text, which store passes to its caller.
std::expected<void, std::string> write_item(std::string_view key) {
  auto keychain = platform::services().secret_store;
  if (!keychain) return std::unexpected(std::string(kNoKeychain));
  return keychain->set_secret(kService, kAccount, key);
}

// A missing store and a failed lookup both end as nullopt, so read cannot tell them apart.
std::optional<std::string> read_item() {
  auto keychain = platform::services().secret_store;
  if (!keychain) return std::nullopt;
  auto secret = keychain->get_secret(kService, kAccount);
  if (!secret) return std::nullopt;
  return *secret;
}

db::Result<std::size_t> delete_legacy_row(db::Connection& conn) {
  auto stmt = conn.prepare("DELETE FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, kLegacyKey); !bound) return std::unexpected(bound.error());
  return stmt->execute();
}

}  // namespace

std::optional<std::string> read(db::Connection& conn) {
  std::optional<std::string> key;
  if (auto legacy = db::get_setting_str(conn, kLegacyKey)) {
    // A failed deletion leaves the row for the next read, which moves the same value again.
    if (write_item(*legacy)) (void)delete_legacy_row(conn);
    // The legacy value is the key whether or not the move succeeded.
    key = std::move(legacy);
  } else {
    key = read_item();
  }
  // A blank key, such as spaces only, counts as no key, whichever source gave it.
  if (key && text::is_blank(*key)) return std::nullopt;
  return key;
}

std::expected<void, std::string> store(db::Connection& conn, std::string_view key) {
  // Deleting zero rows is still success; only a failed prepare, bind or execute stops the write.
  if (auto deleted = delete_legacy_row(conn); !deleted)
    return std::unexpected(deleted.error().display());
  return write_item(key);
}

}  // namespace model_key
