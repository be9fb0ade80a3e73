#pragma once
// Sync of files to a WebDAV server: the failure type, the upload target, the
// password stores and the one upload manager with its queue and retries.
//
// Everything here blocks the calling thread. The manager uploads on one flush
// thread of its own (`kick`) or on the caller's thread (`sync_now`).

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sync_engine {

// ---------------------------------------------------------------------------
// Failures

class SyncError {
 public:
  enum class Kind {
    NotConfigured,
    InvalidUrl,
    AuthFailed,
    NotFound,
    Network,
    Server,
    Io,
    NotWebDav,  // the server answered, but not as WebDAV does
  };

  static SyncError not_configured() { return SyncError(Kind::NotConfigured); }
  static SyncError invalid_url(std::string detail) { return {Kind::InvalidUrl, std::move(detail)}; }
  static SyncError auth_failed() { return SyncError(Kind::AuthFailed); }
  static SyncError not_found() { return SyncError(Kind::NotFound); }
  static SyncError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
  static SyncError server(std::uint16_t status);
  static SyncError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  // A PROPFIND answered with this status but without a multistatus document.
  static SyncError not_webdav(std::uint16_t status);

  Kind kind() const { return kind_; }
  // The carried text of InvalidUrl, Network and Io; empty otherwise.
  const std::string& detail() const { return detail_; }
  // The HTTP status carried by Server and NotWebDav; 0 otherwise.
  std::uint16_t status() const { return status_; }

  // The text the sync commands answer, such as "sync_auth_failed": a code,
  // then ": " and the carried value for the kinds that carry one.
  std::string coded() const;
  // The text written into log lines, such as "remote path not found".
  std::string display() const;

  bool operator==(const SyncError&) const = default;

 private:
  explicit SyncError(Kind kind) : kind_(kind) {}
  SyncError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::uint16_t status_ = 0;
};

using SyncResult = std::expected<void, SyncError>;

// "Sync now" while sync is switched off.
inline constexpr std::string_view kDisabledCode = "sync_disabled";

// ---------------------------------------------------------------------------
// Shared records

// The sync settings as the pages see them.
struct SyncConfigView {
  bool enabled = false;
  std::string server_url;
  std::string username;
  std::string remote_dir;

  bool operator==(const SyncConfigView&) const = default;
};

// JSON object "enabled", "serverUrl", "username", "remoteDir", in this order.
nlohmann::ordered_json to_json(const SyncConfigView& config);
// Reads an object with the four keys (others ignored) or an array of the four
// values in that order; a failure answers the reader's message.
std::expected<SyncConfigView, std::string> config_from_json(const nlohmann::json& value);
// The same for nlohmann's get<SyncConfigView>(): a failure throws
// std::invalid_argument with the reader's message.
void from_json(const nlohmann::json& value, SyncConfigView& config);

// One file to upload: a path relative to the server's base address
// (segments separated by "/") and its bytes.
struct UploadTask {
  std::string remote_path;
  std::vector<std::uint8_t> bytes;
  // Run once the bytes are on the server, on the thread that uploaded them.
  std::function<void()> on_stored;
};

// One upload that reached the server.
struct UploadRecord {
  std::string remote_path;
  std::uint64_t bytes = 0;
  std::string uploaded_at;  // local time, "%Y-%m-%d %H:%M:%S"

  bool operator==(const UploadRecord&) const = default;
};

// {"remotePath", "bytes", "uploadedAt"}.
nlohmann::ordered_json to_json(const UploadRecord& record);

// The result of one upload pass: a manual one, or a pass of the flush thread
// that tried at least one upload.
struct SyncOutcome {
  std::uint64_t uploaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  // A coded text: the first failure of the pass, also of an upload that
  // waits for a retry.
  std::optional<std::string> error;
  std::string finished_at;  // local time, "%Y-%m-%d %H:%M:%S"

  bool operator==(const SyncOutcome&) const = default;
};

nlohmann::ordered_json to_json(const SyncOutcome& outcome);

// The state shown to the pages.
struct SyncPhase {
  enum class Kind { Disabled, NotConfigured, Idle, Syncing };
  Kind kind = Kind::Idle;
  std::uint64_t pending = 0;  // queued tasks, for Syncing

  bool operator==(const SyncPhase&) const = default;
};

// {"phase":"disabled"}, ..., {"phase":"syncing","pending":N}.
nlohmann::ordered_json to_json(const SyncPhase& phase);

// ---------------------------------------------------------------------------
// Upload target

class SyncTarget {
 public:
  virtual ~SyncTarget() = default;

  virtual SyncResult test_connection() = 0;
  // Makes sure that the folder (a relative path) and all its parents exist.
  virtual SyncResult ensure_dir(std::string_view dir) = 0;
  // Stores the bytes at the relative path, replacing what is there.
  virtual SyncResult put_file(std::string_view path, std::span<const std::uint8_t> bytes) = 0;
};

// Per-request time-out of the HTTP client.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// WebDAV over HTTP or HTTPS with Basic authentication; used by one thread.
class WebDavTarget final : public SyncTarget {
 public:
  // Checks the address like `validate_config` and builds the HTTP client.
  // User name and password are kept as given.
  static std::expected<WebDavTarget, SyncError> create(
      std::string_view server_url, std::string username, std::string password,
      std::chrono::milliseconds timeout = kRequestTimeout);

  WebDavTarget(WebDavTarget&&) noexcept;
  WebDavTarget& operator=(WebDavTarget&&) noexcept;
  ~WebDavTarget() override;

  // The server address trimmed, ending in exactly the "/" it had or one added.
  const std::string& base_url() const { return base_url_; }
  // The full address of a relative path: each segment percent-encoded over
  // its UTF-8 bytes, all but the RFC 3986 unreserved characters.
  std::string url_for(std::string_view path) const;

  SyncResult test_connection() override;
  SyncResult ensure_dir(std::string_view dir) override;
  SyncResult put_file(std::string_view path, std::span<const std::uint8_t> bytes) override;

 private:
  struct Client;
  WebDavTarget(std::string base_url, std::string username, std::string password,
               std::unique_ptr<Client> client);

  std::string base_url_;
  std::string username_;
  std::string password_;
  std::unique_ptr<Client> client_;
};

// Checks the server address (not empty, an absolute http/https URL) and the
// user name (not blank). Does not look at "enabled" or the password.
SyncResult validate_config(const SyncConfigView& config);

// "folder/sub_folder/file_name" with folder and sub-folder trimmed and their
// trailing "/" removed; "sub_folder/file_name" when the folder ends up empty.
std::string remote_path_for(std::string_view folder, std::string_view sub_folder,
                            std::string_view file_name);

// Uploads one task: makes its parent folder once per pass (`ensured` belongs
// to the pass and starts empty), then puts the bytes.
SyncResult upload_one(SyncTarget& target, const UploadTask& task, std::set<std::string>& ensured);

// ---------------------------------------------------------------------------
// Password stores

// Passwords by WebDAV user name; shared, may be called from several threads.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual std::expected<void, std::string> set_password(std::string_view username,
                                                        std::string_view password) = 0;
  // nullopt when no password is stored for the user.
  virtual std::expected<std::optional<std::string>, std::string> get_password(
      std::string_view username) = 0;
  // Success also when none was stored.
  virtual std::expected<void, std::string> delete_password(std::string_view username) = 0;
};

// Passwords in memory only; for end-to-end runs.
class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore() = default;

  // Seeded with one password when "SYNC_MEMORY_PASSWORD" is set (an empty
  // value counts), under "SYNC_USERNAME" when that is set and not empty, else
  // under "e2e".
  static std::shared_ptr<MemoryCredentialStore> from_env();

  std::expected<void, std::string> set_password(std::string_view username,
                                                std::string_view password) override;
  std::expected<std::optional<std::string>, std::string> get_password(
      std::string_view username) override;
  std::expected<void, std::string> delete_password(std::string_view username) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> passwords_;
};

// ---------------------------------------------------------------------------
// Upload manager

// Builds the target of one pass from a checked configuration and its password.
using TargetFactory = std::function<std::expected<std::unique_ptr<SyncTarget>, SyncError>(
    const SyncConfigView& config, const std::string& password)>;

// What the manager uses from outside; members left empty take the real thing
// (a WebDavTarget, the steady clock, a real sleep). Tests put in fakes.
struct SyncManagerOptions {
  TargetFactory make_target;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct SyncStatus {
  SyncPhase phase;
  std::optional<SyncOutcome> last;
};

// The delay before the next try after the `attempts`-th failure; nullopt from
// the fifth on, when the task is given up.
std::optional<std::chrono::seconds> retry_delay(std::uint32_t attempts);

class SyncManager : public std::enable_shared_from_this<SyncManager> {
  struct Passkey {};

 public:
  static std::shared_ptr<SyncManager> create(std::shared_ptr<CredentialStore> credentials,
                                             SyncManagerOptions options = {});
  SyncManager(Passkey, std::shared_ptr<CredentialStore> credentials, SyncManagerOptions options);

  // Queues the task (replacing the bytes of a queued task of the same remote
  // path); false, and the task dropped, while sync is switched off. The caller
  // kicks after a true answer.
  bool enqueue(const SyncConfigView& config, UploadTask task);
  // Makes `config` the one the flush thread uses from its next attempt on,
  // and starts that thread unless one runs.
  void kick(const SyncConfigView& config);
  // Makes `config` the one the flush thread uses from its next attempt on,
  // without starting anything: a saved change reaches a running thread.
  void configure(const SyncConfigView& config);
  SyncStatus status(const SyncConfigView& config) const;
  SyncResult test_connection(const SyncConfigView& config) const;
  // A manual pass on the caller's thread over every queued task, due or not,
  // and `fresh` (each replacing a queued task of its remote path), taken in
  // one step so that no flush thread takes them first. The outcome's error is
  // the first failure of the pass, also of a task kept for a retry.
  SyncOutcome sync_now(const SyncConfigView& config, std::vector<UploadTask> fresh = {});
  // Always false: no store of given-up tasks is kept.
  bool retry(const SyncConfigView& config, std::string_view remote_path) const;
  // The uploads of this process that reached the server, newest first (the
  // last kHistoryLimit), as a JSON array of UploadRecord.
  nlohmann::ordered_json history() const;
  static constexpr std::size_t kHistoryLimit = 50;

  const std::shared_ptr<CredentialStore>& credentials() const { return credentials_; }
  // True while a flush thread runs or is being started.
  bool flushing() const;

 private:
  struct QueuedTask {
    UploadTask task;
    std::chrono::steady_clock::time_point due;
    std::uint32_t attempts = 0;
  };
  enum class Settled { Uploaded, GivenUp, RetryLater };
  struct PassCounts {
    std::uint64_t uploaded = 0;
    std::uint64_t failed = 0;
    std::optional<std::string> error;          // of the first task given up
    std::optional<std::string> first_failure;  // of the first failed upload
  };

  std::expected<std::unique_ptr<SyncTarget>, SyncError> build_target(
      const SyncConfigView& config) const;
  void flush_loop();
  // Queues the task as `enqueue` does; the caller holds the lock.
  void merge_locked(UploadTask task, std::chrono::steady_clock::time_point now);
  static std::optional<std::string> attempt_error(PassCounts counts);
  PassCounts run_pass(SyncTarget& target, std::vector<QueuedTask> tasks);
  // Records an upload that reached the server and runs its on_stored.
  void stored(const UploadTask& task);
  Settled settle(QueuedTask task, const SyncResult& result);
  void requeue(QueuedTask task);
  void requeue_all(std::vector<QueuedTask> tasks);
  void stop_flushing(std::vector<QueuedTask> back);

  std::shared_ptr<CredentialStore> credentials_;
  SyncManagerOptions options_;

  mutable std::mutex mutex_;
  std::vector<QueuedTask> queue_;  // front first
  std::optional<SyncOutcome> last_;
  std::deque<UploadRecord> history_;  // newest first
  bool flushing_ = false;
  // The configuration the flush thread reads before each attempt.
  SyncConfigView config_;
};

}  // namespace sync_engine
