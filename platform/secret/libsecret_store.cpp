/*
 * Implements the SecretStore interface over libsecret's blocking calls, keeping each item under a
 * schema of its own whose two string attributes hold the service and the account. Every public
 * call first builds a Deadline, then connects to the Secret Service and searches, creates or
 * deletes items, passing the same cancellable to each blocking call so that one timeout covers the
 * whole operation. Failures from any step go through failure(), which reports a timeout once the
 * watcher has cancelled the calls and the GError text otherwise. Locked items and collections fail
 * with kLocked instead of being reported as absent.
 */
#include "platform/secret/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/glib_ptr.hpp"

namespace platform::secret {
namespace {

// Used for both search and creation; the entry with a null name ends the attribute list, and the
// trailing zero and null members fill the struct's reserved fields. With SECRET_SCHEMA_NONE rather
// than SECRET_SCHEMA_DONT_MATCH_NAME, searches also match on the schema name.
const SecretSchema kSchema = {"com.tavrin.app.Secret",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// These deleters let unique_ptr release the GLib and libsecret objects on every return path;
// unique_ptr never calls a deleter on a null pointer.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using Attributes = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Frees the list and drops one reference on each item in it, since a search result owns its items.
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

// Cancels the calls of one operation once the time is up.
class Deadline {
 public:
  // The watcher waits up to limit for the destructor's signal; if the time runs out first, it
  // marks the deadline expired and cancels the cancellable, which makes a pending libsecret call
  // that uses it fail. The predicate form of wait_for copes with spurious wakeups and with a
  // signal sent before the watcher starts waiting.
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  // done_ is set under the lock before notifying, so the watcher either sees it on entry or is
  // woken. Joining ensures that the watcher never outlives the members it reads.
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watcher_.join();
  }
  GCancellable* cancellable() const { return cancellable_.get(); }
  // Read under the mutex because the watcher writes expired_ from its own thread.
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  GPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watcher_;
};

// Each method opens its own connection and Deadline, so calls share no state but the timeout.
class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Searches with secrets loaded and returns the value of the first item that has one. A locked
  // item met before that fails the whole call instead of being skipped, while an item whose secret
  // did not load is passed over. With no items, or none yielding a value, the result is nullopt.
  // The bytes are copied with their length, so embedded NUL bytes survive.
  std::expected<std::optional<std::string>, std::string> get_secret(
      std::string_view service, std::string_view account) override {
    Deadline deadline(timeout_);
    auto svc = connect(deadline);
    if (!svc) return std::unexpected(svc.error());
    auto items = find(svc->get(), service, account, deadline, true);
    if (!items) return std::unexpected(items.error());
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) return std::unexpected(std::string(kLocked));
      ValuePtr value(secret_item_get_secret(item));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      return std::string(bytes, length);
    }
    return std::nullopt;
  }

  // Writes into the default collection, which must exist and be unlocked.
  // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes instead of adding a
  // second one. The label is built from both attributes, for example service "mail" and account
  // "user1" give "mail (user1)".
  std::expected<void, std::string> set_secret(std::string_view service, std::string_view account,
                                              std::string_view secret) override {
    Deadline deadline(timeout_);
    auto svc = connect(deadline);
    if (!svc) return std::unexpected(svc.error());
    GError* raw = nullptr;
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(svc->get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    // The error is checked first; a null collection without an error means that no default alias
    // is set.
    if (raw) return std::unexpected(failure(ErrorPtr(raw), deadline));
    if (!collection) return std::unexpected(std::string("the keyring has no default collection"));
    if (secret_collection_get_locked(collection.get()))
      return std::unexpected(std::string(kLocked));
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    // The secret is passed with an explicit length, so the view need not be NUL-terminated.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GPtr<SecretItem> item(secret_item_create_sync(
        collection.get(), &kSchema, attrs->get(), label.c_str(), value.get(),
        SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &raw));
    // raw is reused here; it is still null because a set error already returned above.
    if (raw) return std::unexpected(failure(ErrorPtr(raw), deadline));
    return {};
  }

  // Checks every match for a lock before deleting any, so a locked keyring fails without removing
  // only some of the matches. No match is success, because both loops then do nothing. Deletion
  // stops at the first failing item, and items deleted before it stay deleted.
  std::expected<void, std::string> delete_secret(std::string_view service,
                                                 std::string_view account) override {
    Deadline deadline(timeout_);
    auto svc = connect(deadline);
    if (!svc) return std::unexpected(svc.error());
    auto items = find(svc->get(), service, account, deadline, false);
    if (!items) return std::unexpected(items.error());
    for (GList* l = items->get(); l != nullptr; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
        return std::unexpected(std::string(kLocked));
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      GError* raw = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), deadline.cancellable(), &raw))
        return std::unexpected(failure(ErrorPtr(raw), deadline));
    }
    return {};
  }

 private:
  static constexpr std::string_view kLocked = "the keyring is locked";

  // Expiry is checked first because a cancelled call also sets a GError, whose message would hide
  // the timeout; a 10000 ms timeout gives "...did not answer within 10000 ms". The error may be
  // null when connect got neither a service nor an error.
  std::string failure(ErrorPtr error, Deadline& deadline) const {
    if (deadline.expired())
      return "the keyring service did not answer within " + std::to_string(timeout_.count()) +
             " ms";
    if (!error) return "the keyring service failed without a reason";
    return std::string("keyring service: ") + error->message;
  }

  // SECRET_SERVICE_OPEN_SESSION opens the transfer session that the secret reads need. An error
  // and a null service both count as failure.
  std::expected<GPtr<SecretService>, std::string> connect(Deadline& deadline) const {
    GError* raw = nullptr;
    GPtr<SecretService> svc(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
    if (raw || !svc) return std::unexpected(failure(ErrorPtr(raw), deadline));
    return svc;
  }

  // Attribute values are handed to libsecret as C strings, so an embedded NUL would cut a value
  // short and could match another pair; such input is refused together with invalid UTF-8. The
  // std::string copies supply the terminating NUL that c_str() needs from the string_view inputs.
  static std::expected<Attributes, std::string> attributes(std::string_view service,
                                                           std::string_view account) {
    const std::string s(service), a(account);
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) ||
        !g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr) ||
        s.find('\0') != std::string::npos || a.find('\0') != std::string::npos)
      return std::unexpected(std::string("service and account must be UTF-8 text"));
    Attributes attrs(
        secret_attributes_build(&kSchema, "service", s.c_str(), "account", a.c_str(), nullptr));
    // secret_attributes_build returns null when a value does not suit the schema; that case gets
    // the same text.
    if (!attrs) return std::unexpected(std::string("service and account must be UTF-8 text"));
    return attrs;
  }

  // The search flags do not include SECRET_SEARCH_UNLOCK, so locked items come back locked and the
  // callers turn them into kLocked. SECRET_SEARCH_ALL returns every match, not just the first. A
  // search without a match yields a null list, which the loops treat as empty.
  std::expected<ItemList, std::string> find(SecretService* svc, std::string_view service,
                                            std::string_view account, Deadline& deadline,
                                            bool load_secrets) const {
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    // Locked items are asked for too: a lookup must not mistake them for "no item".
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    GError* raw = nullptr;
    ItemList items(secret_service_search_sync(svc, &kSchema, attrs->get(), flags,
                                              deadline.cancellable(), &raw));
    if (raw) return std::unexpected(failure(ErrorPtr(raw), deadline));
    return items;
  }

  // The limit each public call gives its Deadline; it also appears in the timeout failure text.
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds call_timeout) {
  return std::make_shared<LibsecretStore>(call_timeout);
}

}  // namespace platform::secret
