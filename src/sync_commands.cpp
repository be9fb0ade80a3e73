#include "src/sync_commands.hpp"

#include <time.h>

#include <array>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "kit/shared_kit/text.hpp"
#include "kit/shared_kit/try.hpp"
#include "src/app_store.hpp"
#include "src/sync_credentials.hpp"

namespace sync_commands {
namespace {

constexpr std::string_view kDefaultRemoteDir = "Tavrin";

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Records `date` as the last previous date whose file is on the server;
// a later date already recorded stays.
void record_closed_day(const std::filesystem::path& data_dir, const std::string& date) {
  auto conn = db::open(data_dir);
  if (!conn) return;
  // Dates of the form "%Y-%m-%d" sort as their text does.
  const auto closed = db::get_setting_str(*conn, kClosedDaySetting);
  if (!closed || *closed < date) (void)db::set_setting(*conn, kClosedDaySetting, date);
}

// Nothing while sync is off; else the previous date's file until it is on
// the server (when it has entries), then today's. Both queries run before
// anything is queued, so a failed one never leaves an empty file to replace
// the day's backup.
std::expected<std::vector<sync_engine::UploadTask>, std::string> day_files(
    platform::App& app, const SyncConfigView& config, std::chrono::system_clock::time_point now) {
  std::vector<sync_engine::UploadTask> tasks;
  if (!config.enabled) return tasks;
  auto today = TRY(local_day(now));
  auto previous = TRY(local_day(now, 1));

  const auto data_dir = TRY(app.app_data_dir());
  auto conn = TRY(errors::with_error<std::string>(db::open(data_dir)));
  const auto task_for = [&](const LocalDay& day, const std::vector<db::DayRow>& rows) {
    return sync_engine::UploadTask{
        sync_engine::remote_path_for(config.remote_dir, day.date,
                                     fmt::format("clips-{}.json", day.date)),
        bytes_of(day_file_text(day.date, rows)), nullptr};
  };
  const auto closed = db::get_setting_str(conn, kClosedDaySetting);
  if (!closed || *closed < previous.date) {
    const auto rows = TRY(db::clips_for_day(conn, previous.start_ms, today.start_ms));
    if (rows.empty()) {
      record_closed_day(data_dir, previous.date);  // nothing of it to lose
    } else {
      tasks.push_back(task_for(previous, rows));
      // Done only once the server holds it: until then every run, after a
      // restart too, builds it again from the history.
      tasks.back().on_stored = [data_dir, date = previous.date] {
        record_closed_day(data_dir, date);
      };
    }
  }
  tasks.push_back(task_for(today, TRY(db::clips_for_day(conn, today.start_ms))));
  return tasks;
}

}  // namespace

SyncConfigView load_sync_config(platform::App& app) {
  SyncConfigView config;
  auto conn = app_store::open(app);
  if (!conn) {
    config.remote_dir = kDefaultRemoteDir;
    return config;
  }
  const auto read = [&](std::string_view key) {
    return db::get_setting_str(*conn, key).value_or("");
  };
  config.enabled = read("sync_enabled") == "true";
  config.server_url = read("sync_server_url");
  config.username = read("sync_username");
  config.remote_dir = read("sync_remote_dir");
  if (config.remote_dir.empty()) config.remote_dir = kDefaultRemoteDir;
  return config;
}

void save_sync_config(platform::App& app, const SyncConfigView& config) {
  auto conn = app_store::open(app);
  if (!conn) return;
  const std::array<std::pair<std::string_view, std::string_view>, 4> rows{{
      {"sync_enabled", config.enabled ? "true" : "false"},
      {"sync_server_url", config.server_url},
      {"sync_username", config.username},
      {"sync_remote_dir", config.remote_dir},
  }};
  // A failed write is skipped; the next one is still tried.
  for (const auto& [key, value] : rows) (void)db::set_setting(*conn, key, value);
}

nlohmann::ordered_json to_json(const SyncStatusPayload& payload) {
  nlohmann::ordered_json j;
  j["phase"] = sync_engine::to_json(payload.phase);
  if (payload.last) j["last"] = sync_engine::to_json(*payload.last);
  j["config"] = sync_engine::to_json(payload.config);
  j["hasPassword"] = payload.has_password;
  return j;
}

SyncStatusPayload sync_status(platform::App& app, SyncStateHolder& state) {
  SyncStatusPayload payload;
  payload.config = load_sync_config(app);
  const auto password = state.manager->credentials()->get_password(payload.config.username);
  payload.has_password = password && *password && !(*password)->empty();
  auto status = state.manager->status(payload.config);
  payload.phase = status.phase;
  payload.last = std::move(status.last);
  return payload;
}

std::expected<void, std::string> sync_save_config(platform::App& app,
                                                  const SyncConfigView& config) {
  TRY(sync_engine::validate_config(config));
  save_sync_config(app, config);
  // A flush thread that is still retrying uses the saved settings from its
  // next attempt on; nothing new is started.
  if (auto state = app.state<SyncStateHolder>()) state->manager->configure(config);
  return {};
}

std::expected<void, std::string> sync_set_enabled(platform::App& app, SyncStateHolder& state,
                                                  bool enabled) {
  SyncConfigView config = load_sync_config(app);
  config.enabled = enabled;
  TRY(sync_engine::validate_config(config));
  save_sync_config(app, config);
  state.manager->kick(config);
  return {};
}

std::expected<void, std::string> sync_set_password(platform::App& app, std::string_view password) {
  const SyncConfigView config = load_sync_config(app);
  if (text::is_blank(config.username)) return std::unexpected(std::string(kUsernameMissingCode));
  auto store = sync_credentials::credential_store_from_env();
  if (password.empty()) return store->delete_password(config.username);
  return store->set_password(config.username, password);
}

std::expected<void, std::string> sync_test_connection(platform::App& app, SyncStateHolder& state) {
  return errors::with_error<std::string>(state.manager->test_connection(load_sync_config(app)));
}

std::expected<SyncOutcome, std::string> sync_now(platform::App& app, SyncStateHolder& state) {
  const SyncConfigView config = load_sync_config(app);
  // Switched off, the manager answers so whatever else is missing.
  if (config.enabled && (text::is_blank(config.server_url) || text::is_blank(config.username)))
    return std::unexpected(sync_engine::SyncError::not_configured().coded());
  auto files = TRY(day_files(app, config, std::chrono::system_clock::now()));
  // The day files join the manual pass directly: a flush thread that took
  // them first would leave this pass nothing to report.
  SyncOutcome outcome = state.manager->sync_now(config, std::move(files));
  if (outcome.error) return std::unexpected(std::move(*outcome.error));
  return outcome;
}

bool sync_retry(platform::App& app, std::string_view remote_path) {
  const std::shared_ptr<SyncStateHolder> state = app.state<SyncStateHolder>();
  if (!state) return false;
  try {
    return app
        .spawn_blocking([manager = state->manager, config = load_sync_config(app),
                         path = std::string(remote_path)] { return manager->retry(config, path); })
        .get();
  } catch (...) {
    return false;
  }
}

std::expected<LocalDay, std::string> local_day(std::chrono::system_clock::time_point at,
                                               int days_back) {
  ::tzset();  // the zone of the machine as it is now
  const std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return std::unexpected("local time unavailable");
  local.tm_mday -= days_back;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  // mktime also normalises the date; where midnight is skipped by a clock
  // change, the day starts at the first minute that exists.
  const std::time_t start = std::mktime(&local);
  if (start == static_cast<std::time_t>(-1)) return std::unexpected("local time unavailable");
  std::array<char, 16> date{};
  const std::size_t len = std::strftime(date.data(), date.size(), "%Y-%m-%d", &local);
  return LocalDay{std::string(date.data(), len), static_cast<std::int64_t>(start) * 1000};
}

std::string day_file_text(std::string_view date, const std::vector<db::DayRow>& rows) {
  const nlohmann::json doc = {
      {"clips", rows}, {"count", rows.size()}, {"date", date}, {"product", "tavrin"}};
  // Texts in the store are UTF-8; should one not be, its bad bytes become
  // U+FFFD rather than losing the whole day.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> enqueue_day_payload(platform::App& app) {
  auto state = app.state<SyncStateHolder>();
  if (!state) return std::unexpected("sync manager not set up");
  return enqueue_day_payload(app, *state);
}

std::expected<void, std::string> enqueue_day_payload(platform::App& app, SyncStateHolder& state,
                                                     std::chrono::system_clock::time_point now) {
  const SyncConfigView config = load_sync_config(app);
  auto files = TRY(day_files(app, config, now));
  bool queued = false;
  for (auto& task : files) queued = state.manager->enqueue(config, std::move(task)) || queued;
  if (queued) state.manager->kick(config);
  return {};
}

}  // namespace sync_commands
