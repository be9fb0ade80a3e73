#include "src/writer.hpp"

#include <pthread.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/text.hpp"
#include "src/storage.hpp"

namespace writer {
namespace {

const logging::Target log{"tavrin_app::writer"};

constexpr auto kBatchSilence = std::chrono::milliseconds(10);
constexpr auto kOpenRetry = std::chrono::seconds(3);
constexpr auto kWarnEvery = std::chrono::minutes(1);
// How long copies wait between two tries of a store that took no writes; the
// store's own busy wait comes on top.
constexpr auto kRetryEvery = std::chrono::seconds(1);

void remove_files(const db::Result<db::PruneResult>& pruned) {
  if (pruned) storage::remove_pruned_files(pruned->deleted, pruned->paths);
}

// Files a crash cut off, and pictures whose entry was never inserted. Matched by
// file name, so entries still count when the data directory was moved; when the
// entries cannot be read nothing is removed.
void remove_image_leftovers(db::Connection& conn, const std::filesystem::path& data_dir) {
  auto paths = db::image_paths_in_use(conn);
  if (!paths) return;
  std::set<std::string> names;
  for (const std::string& path : *paths) names.insert(std::filesystem::path(path).filename());
  storage::remove_leftovers(data_dir, names);
}

}  // namespace

DedupKey dedup_key(const capture::ClipPayload& payload) {
  static std::once_flag sodium_ready;
  // Fails only without an entropy source, which hashing does not need.
  std::call_once(sodium_ready, [] { [[maybe_unused]] const int ready = sodium_init(); });

  DedupKey key{.clip_type = payload.clip_type};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, key.digest.size());
  const auto feed = [&](const void* data, std::size_t size) {
    crypto_generichash_update(&state, static_cast<const unsigned char*>(data), size);
    key.length += size;
  };
  if (payload.clip_type == "files") {
    // Each path with its length first, so no two different lists run together.
    for (const std::string& path : payload.file_paths.value_or(std::vector<std::string>{})) {
      const std::uint64_t size = path.size();
      feed(&size, sizeof size);
      feed(path.data(), path.size());
    }
  } else if (payload.clip_type == "image") {
    if (payload.image) {
      key.width = payload.image->width;
      key.height = payload.image->height;
      feed(payload.image->pixels.data(), payload.image->pixels.size());
    }
  } else {
    feed(payload.text.data(), payload.text.size());
  }
  crypto_generichash_final(&state, key.digest.data(), key.digest.size());
  return key;
}

void LossReport::lost(int kind, std::string_view failure) {
  auto it = std::ranges::find(kinds_, kind, &Kind::code);
  if (it == kinds_.end()) it = kinds_.insert(kinds_.end(), Kind{.code = kind});
  ++it->unreported;
  it->failure = failure;
  const Clock::time_point now = now_();
  if (it->warned && now - *it->warned < kWarnEvery) return;
  log.warn(
      fmt::format("clip not stored: {} ({} lost since the last warning)", failure, it->unreported));
  it->warned = now;
  it->unreported = 0;
}

void LossReport::stored() {
  for (Kind& kind : kinds_) {
    if (kind.unreported == 0) continue;
    log.warn(fmt::format("clips stored again; {} lost since the last warning to: {}",
                         kind.unreported, kind.failure));
    kind.unreported = 0;
  }
}

namespace {

enum class Outcome { stored, lost, wait };

// Picture files that fail for want of room (or a failing disk) are written
// again later; other failures would fail the same way again.
bool disk_refuses_for_now(int error) {
  return error == ENOSPC || error == EDQUOT || error == EIO || error == ENOMEM;
}

void remove_quietly(const std::optional<std::string>& path) {
  std::error_code ignored;
  if (path) std::filesystem::remove(*path, ignored);
}

Outcome store_one(db::Connection& conn, const std::filesystem::path& data_dir,
                  capture::ClipPayload& payload, bool dedup, State& state) {
  DedupKey key = dedup_key(payload);
  if (dedup && state.previous && *state.previous == key) return Outcome::stored;

  auto [image_path, thumb_path, image_error] =
      storage::store_image(data_dir, payload.image, payload.image_png);
  if (payload.image && !image_path) {
    if (disk_refuses_for_now(image_error)) {
      remove_quietly(thumb_path);
      state.refusal =
          fmt::format("the files of a {}x{} picture could not be written: {}", payload.image->width,
                      payload.image->height, std::generic_category().message(image_error));
      return Outcome::wait;
    }
    state.losses.lost(LossReport::kImageFiles,
                      fmt::format("the files of a {}x{} picture could not be written",
                                  payload.image->width, payload.image->height));
    // No entry without its picture: the store would refuse it and count the loss twice.
    remove_quietly(thumb_path);
    return Outcome::lost;
  }
  std::optional<std::string> paths_json;
  // File names need not be UTF-8; JSON text must be.
  if (payload.file_paths)
    paths_json = nlohmann::json(*payload.file_paths)
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  const auto optional_view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  const auto inserted = db::insert_clip(conn, {.clip_type = payload.clip_type,
                                               .text = payload.text,
                                               .html = optional_view(payload.html),
                                               .image_path = optional_view(image_path),
                                               .thumb_path = optional_view(thumb_path),
                                               .file_paths = optional_view(paths_json),
                                               .source_app = payload.source_app,
                                               .source_title = payload.source_title});
  if (!inserted) {
    remove_quietly(image_path);
    remove_quietly(thumb_path);
    if (inserted.error().passing()) {
      state.refusal = inserted.error().display();
      return Outcome::wait;
    }
    // Not the repeat key: the same copy made again gets its second chance.
    state.losses.lost(inserted.error().code & 0xff, inserted.error().display());
    return Outcome::lost;
  }
  log.debug(fmt::format("clip inserted: type={}, chars={}, source={}", payload.clip_type,
                        text::count_chars(payload.text), payload.source_app));
  if (!payload.image || image_path) state.losses.stored();
  state.previous = std::move(key);
  return Outcome::stored;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{.device = st.st_dev, .inode = st.st_ino};
}

// Whether the connection writes to the database file of the data folder. A
// removed folder leaves it writing to a file nobody will ever open again:
// then a new history is opened in a folder made anew. False while that fails.
bool writes_to_the_history(db::Connection& conn, const std::filesystem::path& data_dir,
                           State& state) {
  const std::filesystem::path path = conn.file_path();
  if (path.empty()) return true;
  const std::optional<FileId> now = file_id(path);
  if (!state.database) state.database = now;
  if (now && now == state.database) return true;
  if (!state.database_gone) {
    log.error(fmt::format("the history database {} was removed; new copies go to a new history",
                          storage::path_text(path)));
    state.database_gone = true;
  }
  auto fresh = db::open(data_dir);
  if (!fresh) return false;
  conn = std::move(*fresh);
  state.database = file_id(conn.file_path());
  state.database_gone = false;
  // The entry it names went with the old history.
  state.previous.reset();
  log.info(fmt::format("database ready at {}", storage::path_text(conn.file_path())));
  return true;
}

std::int64_t file_size(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Readers that overlap keep an automatic checkpoint from reaching the end of
// the log, so it only grows; cut it back whenever they leave room.
void keep_wal_small(db::Connection& conn) {
  const std::filesystem::path path = conn.file_path();
  if (path.empty() || file_size(path.string() + "-wal") <= kWalLimit) return;
  (void)conn.truncate_wal();
}

}  // namespace

std::size_t Waiting::weight(const capture::ClipPayload& payload) {
  // The record, its strings' own parts and the channel's share.
  constexpr std::size_t kRecord = 512;
  std::size_t bytes = kRecord + payload.clip_type.size() + payload.text.size() +
                      payload.source_app.size() + payload.source_title.size() +
                      (payload.html ? payload.html->size() : 0) + payload.image_png.size();
  if (payload.file_paths)
    for (const std::string& path : *payload.file_paths) bytes += path.size() + 32;
  if (payload.image) bytes += payload.image->pixels.size();
  return bytes;
}

std::size_t Waiting::push(capture::ClipPayload payload) {
  bytes_ += weight(payload);
  copies_.push_back(std::move(payload));
  std::size_t gave_way = 0;
  while (copies_.size() > 1 && (copies_.size() > max_copies_ || bytes_ > max_bytes_)) {
    pop_front();
    ++gave_way;
  }
  return gave_way;
}

void Waiting::pop_front() {
  bytes_ -= weight(copies_.front());
  copies_.pop_front();
}

void flush(db::Connection& conn, const std::filesystem::path& data_dir,
           std::vector<capture::ClipPayload>& batch, State& state) {
  const bool had_waiting = !state.waiting.empty();
  for (capture::ClipPayload& payload : batch) {
    const std::size_t gave_way = state.waiting.push(std::move(payload));
    for (std::size_t i = 0; i < gave_way; ++i)
      state.losses.lost(LossReport::kGaveWay,
                        fmt::format("the oldest copy waiting for the store gave way ({})",
                                    state.refusal.value_or("no room left")));
  }
  batch.clear();
  if (state.waiting.empty()) return;
  if (!writes_to_the_history(conn, data_dir, state)) return;

  const std::int64_t max_clips = db::get_setting_i64(conn, "max_clips", 500);
  const std::int64_t expire_days = db::get_setting_i64(conn, "expire_days", 0);
  const bool dedup = db::get_setting_str(conn, "dedup") != "false";

  std::size_t stored = 0;
  while (!state.waiting.empty()) {
    Outcome outcome = Outcome::lost;
    // A throw (out of memory, a file-system error) costs this copy, never the thread.
    try {
      outcome = store_one(conn, data_dir, state.waiting.front(), dedup, state);
    } catch (const std::exception& e) {
      state.losses.lost(LossReport::kInternal, e.what());
    } catch (...) {
      state.losses.lost(LossReport::kInternal, "unknown failure");
    }
    if (outcome == Outcome::wait) break;
    state.waiting.pop_front();
    ++stored;
  }
  if (!state.waiting.empty()) {
    if (!had_waiting || stored > 0)
      log.warn(fmt::format("clips waiting for the store: {} ({} waiting)",
                           state.refusal.value_or(""), state.waiting.size()));
    // Pruning would only meet the same refusal.
    if (stored == 0) return;
  } else if (had_waiting) {
    log.info(fmt::format("clips stored again after waiting: {}", state.refusal.value_or("")));
    state.refusal.reset();
  }

  try {
    remove_files(db::prune_excess(conn, max_clips));
    if (expire_days > 0) remove_files(db::prune_expired(conn, expire_days));
  } catch (const std::exception& e) {
    log.error(fmt::format("writer prune failed: {}", e.what()));
  }
  keep_wal_small(conn);
}

bool collect_batch(capture::PayloadReceiver& payloads, std::vector<capture::ClipPayload>& batch,
                   std::optional<std::chrono::steady_clock::time_point> until) {
  batch.clear();
  if (until) {
    auto first = payloads.recv_for(std::max(*until - std::chrono::steady_clock::now(),
                                            std::chrono::steady_clock::duration::zero()));
    if (!first) return first.error() == channel::RecvError::timeout;
    batch.push_back(std::move(*first));
  } else {
    std::optional<capture::ClipPayload> first = payloads.recv();
    if (!first) return false;
    batch.push_back(std::move(*first));
  }
  while (batch.size() < kMaxBatch) {
    std::optional<capture::ClipPayload> next = payloads.recv_timeout(kBatchSilence);
    if (!next) break;
    batch.push_back(std::move(*next));
  }
  return true;
}

void run(capture::PayloadReceiver payloads, const std::filesystem::path& data_dir) {
  std::optional<db::Connection> conn;
  // A history that stays unusable is named once, and again only when its failure changes.
  std::string told;
  for (;;) {
    auto opened = db::open(data_dir);
    if (opened) {
      conn.emplace(std::move(*opened));
      break;
    }
    std::string failure = opened.error().display();
    if (failure != told)
      log.error(fmt::format("writer db open failed: {}, retrying in 3s", failure));
    told = std::move(failure);
    std::this_thread::sleep_for(kOpenRetry);
  }
  remove_image_leftovers(*conn, data_dir);
  // That read every entry; the writer only appends, and keeps its connection for
  // the life of the program.
  conn->release_cache();
  State state;
  state.database = file_id(conn->file_path());
  std::vector<capture::ClipPayload> batch;
  batch.reserve(kMaxBatch);
  const auto flush_caught = [&] {
    try {
      flush(*conn, data_dir, batch, state);
    } catch (const std::exception& e) {
      log.error(fmt::format("writer batch failed: {}", e.what()));
    }
  };
  // While copies wait, the store is tried again every kRetryEvery, and sooner
  // when a new copy comes.
  while (collect_batch(payloads, batch,
                       state.waiting.empty()
                           ? std::nullopt
                           : std::optional(std::chrono::steady_clock::now() + kRetryEvery))) {
    flush_caught();
  }
  // Capture is gone: a last try for what still waits.
  if (!state.waiting.empty()) flush_caught();
}

void start(capture::PayloadReceiver payloads, std::filesystem::path data_dir) {
  try {
    std::thread([rx = std::move(payloads), dir = std::move(data_dir)]() mutable {
      pthread_setname_np(pthread_self(), "clip-writer");
      run(std::move(rx), dir);
    }).detach();
  } catch (const std::system_error& e) {
    log.error(fmt::format("writer spawn failed: {}", e.what()));
  }
}

}  // namespace writer
