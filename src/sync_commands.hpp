#pragma once
// Sync joined to the application: the four sync settings of the history
// database, the bodies of the sync commands, and the day file (the history of
// one local calendar day as JSON) queued for upload on the one SyncManager,
// which the shell keeps as managed state in a SyncStateHolder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/shared_kit/sync_engine.hpp"
#include "platform/app.hpp"
#include "src/db.hpp"

namespace sync_commands {

using sync_engine::SyncConfigView;
using sync_engine::SyncOutcome;

// The shell's managed state that holds the one shared SyncManager.
class SyncStateHolder {
 public:
  explicit SyncStateHolder(std::shared_ptr<sync_engine::SyncManager> manager)
      : manager(std::move(manager)) {}

  const std::shared_ptr<sync_engine::SyncManager> manager;
};

// The setting that holds the last previous date whose day file, built once
// more after that date had ended, is on the server ("%Y-%m-%d").
inline constexpr std::string_view kClosedDaySetting = "sync_closed_day";

// `sync_set_password` before a user name was saved.
inline constexpr std::string_view kUsernameMissingCode = "sync_username_missing";

// The sync settings; unreadable settings count as missing. Never fails.
SyncConfigView load_sync_config(platform::App& app);
// Writes the four settings; failures are skipped silently.
void save_sync_config(platform::App& app, const SyncConfigView& config);

// The answer of `sync_status`.
struct SyncStatusPayload {
  sync_engine::SyncPhase phase;
  std::optional<SyncOutcome> last;
  SyncConfigView config;
  bool has_password = false;
};
// "phase", "last" (left out while absent), "config", "hasPassword".
nlohmann::ordered_json to_json(const SyncStatusPayload& payload);

// The command bodies. Failures are the coded texts of SyncError, or the
// texts the rows of the command table name.
SyncStatusPayload sync_status(platform::App& app, SyncStateHolder& state);
std::expected<void, std::string> sync_save_config(platform::App& app, const SyncConfigView& config);
std::expected<void, std::string> sync_set_enabled(platform::App& app, SyncStateHolder& state,
                                                  bool enabled);
std::expected<void, std::string> sync_set_password(platform::App& app, std::string_view password);
std::expected<void, std::string> sync_test_connection(platform::App& app, SyncStateHolder& state);
// Answers the manual pass's outcome, or the coded text of its first failure:
// "sync_disabled" whenever sync is switched off, else "sync_not_configured"
// while no server address or user name is stored.
std::expected<SyncOutcome, std::string> sync_now(platform::App& app, SyncStateHolder& state);
// Hands SyncManager::retry to the shell's pool for blocking work and waits;
// false when that work does not complete normally, and always false in this
// system, which keeps no store of given-up uploads.
bool sync_retry(platform::App& app, std::string_view remote_path);

// The local calendar day `days_back` days before the one holding `at`:
// its date text "%Y-%m-%d" and its local midnight in ms since the epoch.
struct LocalDay {
  std::string date;
  std::int64_t start_ms = 0;
};
std::expected<LocalDay, std::string> local_day(std::chrono::system_clock::time_point at,
                                               int days_back = 0);

// The day file: {"clips", "count", "date", "product"} pretty-printed with two
// spaces, no final line break.
std::string day_file_text(std::string_view date, const std::vector<db::DayRow>& rows);

// Queues today's day file while sync is on, then kicks the manager. Runs
// after the previous date ended also queue that date's file, when it has
// entries, so that its last minutes reach the server, until one upload of it
// succeeds: then the date is recorded in kClosedDaySetting and its file never
// built again, since the entries left later may be fewer than the server
// holds. A failed open or query queues nothing and answers its text.
std::expected<void, std::string> enqueue_day_payload(platform::App& app);
std::expected<void, std::string> enqueue_day_payload(
    platform::App& app, SyncStateHolder& state,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace sync_commands
