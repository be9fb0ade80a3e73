// The upload manager: an in-memory queue, one flush thread at a time, retries
// on a fixed schedule and the outcome of the last pass. The mutex guards only
// the queue, the flag and the outcome: uploads, keychain calls and sleeps
// always run with it released.

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/sync_engine.hpp"
#include "kit/shared_kit/sync_outbox.hpp"

namespace sync_engine {
namespace {

const logging::Target log{"shared_kit::sync_engine"};

// Sleep of the flush thread when tasks are queued but none is due yet, so a retry starts within
// about half a second after its due time.
constexpr std::chrono::milliseconds kIdlePoll{500};

}  // namespace

// The error of a pass as its outcome tells it: whoever looks learns of a
// failure even when its task stays queued for a retry.
std::optional<std::string> SyncManager::attempt_error(PassCounts counts) {
  // The error of a given-up task wins over the first failure: if task A fails and waits for a
  // retry and then task B is given up, the outcome carries B's code.
  return counts.error ? std::move(counts.error) : std::move(counts.first_failure);
}

std::optional<std::chrono::seconds> retry_delay(std::uint32_t attempts) {
  // Attempt counts 1 to 4 map to 1s, 5s, 30s and 120s, while 0 and 5 or more answer nullopt. Since
  // settle counts from 1, a task is tried five times before it is given up.
  switch (attempts) {
    case 1:
      return std::chrono::seconds(1);
    case 2:
      return std::chrono::seconds(5);
    case 3:
      return std::chrono::seconds(30);
    case 4:
      return std::chrono::seconds(120);
    default:
      return std::nullopt;
  }
}

std::shared_ptr<SyncManager> SyncManager::create(std::shared_ptr<CredentialStore> credentials,
                                                 SyncManagerOptions options) {
  return std::make_shared<SyncManager>(Passkey{}, std::move(credentials), std::move(options));
}

SyncManager::SyncManager(Passkey, std::shared_ptr<CredentialStore> credentials,
                         SyncManagerOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {
  // Empty options are filled once here, so the rest of the manager calls make_target, now and
  // sleep without checking them.
  if (!options_.make_target) {
    options_.make_target =
        [](const SyncConfigView& config,
           const std::string& password) -> std::expected<std::unique_ptr<SyncTarget>, SyncError> {
      auto target = WebDavTarget::create(config.server_url, config.username, password);
      if (!target) return std::unexpected(target.error());
      return std::make_unique<WebDavTarget>(std::move(*target));
    };
  }
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
  if (!options_.sleep)
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

bool SyncManager::flushing() const {
  std::lock_guard lock(mutex_);
  return flushing_;
}

std::expected<std::unique_ptr<SyncTarget>, SyncError> SyncManager::build_target(
    const SyncConfigView& config) const {
  // An invalid config answers without touching the credential store. A store failure becomes Io
  // and a missing entry NotConfigured, while an empty stored password is still passed to the
  // factory.
  if (auto r = validate_config(config); !r) return std::unexpected(r.error());
  auto password = credentials_->get_password(config.username);
  if (!password) return std::unexpected(SyncError::io(password.error()));
  if (!*password) return std::unexpected(SyncError::not_configured());
  return options_.make_target(config, **password);
}

SyncResult SyncManager::test_connection(const SyncConfigView& config) const {
  auto target = build_target(config);
  if (!target) return std::unexpected(target.error());
  return (*target)->test_connection();
}

bool SyncManager::enqueue(const SyncConfigView& config, UploadTask task) {
  if (!config.enabled) {
    log.debug("sync: enqueue rejected (disabled)", {{"remote_path", task.remote_path}});
    return false;
  }
  // The clock is read before the lock is taken, so the injected now never runs under the mutex.
  const auto now = options_.now();
  std::lock_guard lock(mutex_);
  merge_locked(std::move(task), now);
  return true;
}

// A queued task with the same path keeps its place but takes the new bytes and callback, becomes
// due at once and restarts at 0 attempts. A task waiting 30s after its third failure is thus
// picked up on the next round.
void SyncManager::merge_locked(UploadTask task, std::chrono::steady_clock::time_point now) {
  for (QueuedTask& queued : queue_) {
    if (queued.task.remote_path == task.remote_path) {
      queued.task.bytes = std::move(task.bytes);
      queued.task.on_stored = std::move(task.on_stored);
      queued.due = now;
      queued.attempts = 0;
      return;
    }
  }
  queue_.push_back(QueuedTask{std::move(task), now, 0});
}

void SyncManager::configure(const SyncConfigView& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
}

// The flag is checked and set under one lock, so two concurrent kicks start one thread; the second
// only updates config_.
void SyncManager::kick(const SyncConfigView& config) {
  {
    std::lock_guard lock(mutex_);
    config_ = config;
    if (flushing_) return;
    flushing_ = true;
  }
  try {
    // The thread holds a shared_ptr to the manager, which keeps it alive until flush_loop returns.
    std::thread([self = shared_from_this()] { self->flush_loop(); }).detach();
  } catch (const std::system_error& e) {
    // Leave the flag as it was before, so the next kick can try again.
    {
      std::lock_guard lock(mutex_);
      flushing_ = false;
    }
    log.error("sync: flush thread could not be started", {{"error", e.what()}});
  }
}

void SyncManager::requeue(QueuedTask task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

void SyncManager::requeue_all(std::vector<QueuedTask> tasks) {
  std::lock_guard lock(mutex_);
  for (QueuedTask& t : tasks) queue_.push_back(std::move(t));
}

// Tasks go back behind any enqueued meanwhile, and the flag is cleared in the same locked step, so
// a later kick finds them queued.
void SyncManager::stop_flushing(std::vector<QueuedTask> back) {
  std::lock_guard lock(mutex_);
  for (QueuedTask& t : back) queue_.push_back(std::move(t));
  flushing_ = false;
}

// Counts the failure, then either requeues the task due at now plus the delay or lets it be
// destroyed here as given up.
SyncManager::Settled SyncManager::settle(QueuedTask task, const SyncResult& result) {
  if (result) return Settled::Uploaded;
  const SyncError& error = result.error();
  task.attempts += 1;
  if (const auto delay = retry_delay(task.attempts)) {
    task.due = options_.now() + *delay;
    log.warn("sync: task scheduled for retry", {{"path", task.task.remote_path},
                                                {"attempts", task.attempts},
                                                {"retry_in", fmt::format("{}s", delay->count())},
                                                {"error", error.display()}});
    requeue(std::move(task));
    return Settled::RetryLater;
  }
  log.warn(
      "sync: task dead-lettered",
      {{"path", task.task.remote_path}, {"attempts", task.attempts}, {"error", error.display()}});
  return Settled::GivenUp;
}

SyncManager::PassCounts SyncManager::run_pass(SyncTarget& target, std::vector<QueuedTask> tasks) {
  PassCounts counts;
  std::set<std::string> ensured;
  for (QueuedTask& task : tasks) {
    const SyncResult result = upload_one(target, task.task, ensured);
    // stored runs before settle moves the task out, because it needs the task's path, bytes and
    // callback.
    if (result) stored(task.task);
    switch (settle(std::move(task), result)) {
      case Settled::Uploaded:
        ++counts.uploaded;
        break;
      case Settled::GivenUp:
        ++counts.failed;
        if (!counts.error) counts.error = result.error().coded();
        break;
      case Settled::RetryLater:
        break;
    }
    // Set by any failed upload, including one that waits for a retry.
    if (!result && !counts.first_failure) counts.first_failure = result.error().coded();
  }
  return counts;
}

// History is capped at kHistoryLimit by dropping the oldest. on_stored runs with the mutex
// released, so it can call back into the manager; std::exception failures from it are logged, not
// passed on.
void SyncManager::stored(const UploadTask& task) {
  {
    std::lock_guard lock(mutex_);
    history_.push_front(
        UploadRecord{task.remote_path, task.bytes.size(), sync_outbox::now_stamp()});
    if (history_.size() > kHistoryLimit) history_.pop_back();
  }
  if (!task.on_stored) return;
  try {
    task.on_stored();
  } catch (const std::exception& e) {
    log.error("sync: after-upload step failed", {{"path", task.remote_path}, {"error", e.what()}});
  }
}

// Each round splits the queue into due tasks, taken for this attempt, and later ones left queued.
// The thread ends and clears the flag only when both are empty.
void SyncManager::flush_loop() {
  for (;;) {
    const auto now = options_.now();
    std::vector<QueuedTask> due;
    SyncConfigView config;
    {
      std::lock_guard lock(mutex_);
      // Read anew before each attempt: a corrected address, a new password
      // or the switch turned off applies from the next upload on.
      config = config_;
      std::vector<QueuedTask> later;
      for (QueuedTask& t : queue_) (t.due <= now ? due : later).push_back(std::move(t));
      queue_ = std::move(later);
      if (due.empty() && queue_.empty()) {
        flushing_ = false;
        return;
      }
    }
    if (due.empty()) {
      options_.sleep(kIdlePoll);
      continue;
    }
    // With the switch off, an incomplete config or a failed target, the due tasks are put back and
    // the thread stops until the next kick.
    if (!config.enabled) return stop_flushing(std::move(due));
    if (auto r = validate_config(config); !r) {
      log.warn("sync: flush loop paused (config incomplete)", {{"error", r.error().display()}});
      return stop_flushing(std::move(due));
    }
    auto target = build_target(config);
    if (!target) {
      log.warn("sync: flush loop paused (target build failed)",
               {{"error", target.error().display()}});
      return stop_flushing(std::move(due));
    }
    PassCounts counts = run_pass(**target, std::move(due));
    // The target is destroyed right after each pass, so every pass builds a new one from the
    // config read for it.
    target->reset();
    if (counts.uploaded + counts.failed > 0)
      log.info("sync: pass finished", {{"uploaded", counts.uploaded}, {"failed", counts.failed}});
    // Every pass that tried an upload is the last attempt the pages show,
    // also one whose uploads all wait for a retry.
    SyncOutcome outcome{counts.uploaded, 0, counts.failed, attempt_error(std::move(counts)),
                        sync_outbox::now_stamp()};
    std::lock_guard lock(mutex_);
    last_ = std::move(outcome);
  }
}

SyncStatus SyncManager::status(const SyncConfigView& config) const {
  // Read before the lock. A store error, a missing entry and an empty password all count as no
  // password.
  const auto password = credentials_->get_password(config.username);
  const bool has_password = password && *password && !(*password)->empty();
  std::lock_guard lock(mutex_);
  SyncStatus s;
  if (!config.enabled) {
    s.phase.kind = SyncPhase::Kind::Disabled;
  } else if (!validate_config(config) || !has_password) {
    s.phase.kind = SyncPhase::Kind::NotConfigured;
  } else if (!queue_.empty()) {
    // pending counts only what is in queue_, not tasks a running pass has taken out.
    s.phase = {SyncPhase::Kind::Syncing, queue_.size()};
  } else {
    s.phase.kind = SyncPhase::Kind::Idle;
  }
  s.last = last_;
  return s;
}

// Fresh tasks are merged and the whole queue is swapped out under one lock, so tasks not yet due
// are included and a flush thread finds the queue empty.
SyncOutcome SyncManager::sync_now(const SyncConfigView& config, std::vector<UploadTask> fresh) {
  std::vector<QueuedTask> tasks;
  {
    const auto now = options_.now();
    std::lock_guard lock(mutex_);
    for (UploadTask& task : fresh) merge_locked(std::move(task), now);
    tasks.swap(queue_);
  }
  // With nothing taken, last_ is left unchanged and only a disabled switch yields an error.
  if (tasks.empty()) {
    // Nothing to tell apart, but the switch still answers.
    std::optional<std::string> error;
    if (!config.enabled) error = std::string(kDisabledCode);
    return SyncOutcome{0, 0, 0, std::move(error), sync_outbox::now_stamp()};
  }

  const std::uint64_t taken = tasks.size();
  SyncOutcome outcome;
  // Puts every taken task back with its attempts unchanged and reports all of them as failed:
  // three taken tasks and a bad address give failed 3.
  auto not_started = [&](std::string error) {
    requeue_all(std::move(tasks));
    outcome = SyncOutcome{0, 0, taken, std::move(error), sync_outbox::now_stamp()};
  };
  if (!config.enabled) {
    not_started(std::string(kDisabledCode));
  } else if (auto valid = validate_config(config); !valid) {
    not_started(valid.error().coded());
  } else if (auto target = build_target(config); !target) {
    log.warn("sync: target build failed", {{"error", target.error().display()}});
    not_started(target.error().coded());
  } else {
    PassCounts counts = run_pass(**target, std::move(tasks));
    target->reset();
    log.info("sync: batch finished", {{"uploaded", counts.uploaded}, {"failed", counts.failed}});
    outcome = SyncOutcome{counts.uploaded, 0, counts.failed, attempt_error(std::move(counts)),
                          sync_outbox::now_stamp()};
  }
  std::lock_guard lock(mutex_);
  // Both a pass that ran and one that never started replace last_.
  last_ = outcome;
  return outcome;
}

bool SyncManager::retry(const SyncConfigView&, std::string_view) const {
  return false;
}

nlohmann::ordered_json SyncManager::history() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  // Records come out newest first, in the order history_ keeps them.
  for (const UploadRecord& record : history_) records.push_back(to_json(record));
  return records;
}

}  // namespace sync_engine
