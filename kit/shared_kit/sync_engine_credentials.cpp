// The password store in memory, for end-to-end runs.

#include "kit/shared_kit/sync_engine.hpp"
#include "kit/shared_kit/text.hpp"

namespace sync_engine {

// passwords_ is written here without the mutex, since the new store is not yet reachable from any
// other thread.
std::shared_ptr<MemoryCredentialStore> MemoryCredentialStore::from_env() {
  auto store = std::make_shared<MemoryCredentialStore>();
  if (auto password = text::env_text("SYNC_MEMORY_PASSWORD")) {
    auto username = text::env_text("SYNC_USERNAME");
    // An unset or empty SYNC_USERNAME falls back to the user name "e2e".
    if (!username || username->empty()) username = "e2e";
    store->passwords_.insert_or_assign(std::move(*username), std::move(*password));
  }
  return store;
}

std::expected<void, std::string> MemoryCredentialStore::set_password(std::string_view username,
                                                                     std::string_view password) {
  std::lock_guard lock(mutex_);
  passwords_.insert_or_assign(std::string(username), std::string(password));
  return {};
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::get_password(
    std::string_view username) {
  std::lock_guard lock(mutex_);
  // Answers a copy of the stored password; an unknown user is a successful nullopt, not an error.
  if (auto it = passwords_.find(username); it != passwords_.end()) return it->second;
  return std::nullopt;
}

std::expected<void, std::string> MemoryCredentialStore::delete_password(std::string_view username) {
  std::lock_guard lock(mutex_);
  // Erasing only when found makes deleting an unknown user a plain success.
  if (auto it = passwords_.find(username); it != passwords_.end()) passwords_.erase(it);
  return {};
}

}  // namespace sync_engine
