#include "src/writer.hpp"

#include <pthread.h>
#include <sodium.h>

#include <algorithm>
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

void store_one(db::Connection& conn, const std::filesystem::path& data_dir,
               capture::ClipPayload& payload, bool dedup, State& state) {
  DedupKey key = dedup_key(payload);
  if (dedup && state.previous && *state.previous == key) return;

  auto [image_path, thumb_path] = storage::store_image(data_dir, payload.image, payload.image_png);
  if (payload.image && !image_path) {
    state.losses.lost(LossReport::kImageFiles,
                      fmt::format("the files of a {}x{} picture could not be written",
                                  payload.image->width, payload.image->height));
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
    // Not the repeat key: the same copy made again gets its second chance.
    state.losses.lost(inserted.error().code & 0xff, inserted.error().display());
    for (const auto& path : {image_path, thumb_path}) {
      std::error_code ignored;
      if (path) std::filesystem::remove(*path, ignored);
    }
    return;
  }
  log.debug(fmt::format("clip inserted: type={}, chars={}, source={}", payload.clip_type,
                        text::count_chars(payload.text), payload.source_app));
  if (!payload.image || image_path) state.losses.stored();
  state.previous = std::move(key);
}

}  // namespace

void flush(db::Connection& conn, const std::filesystem::path& data_dir,
           std::vector<capture::ClipPayload>& batch, State& state) {
  const std::int64_t max_clips = db::get_setting_i64(conn, "max_clips", 500);
  const std::int64_t expire_days = db::get_setting_i64(conn, "expire_days", 0);
  const bool dedup = db::get_setting_str(conn, "dedup") != "false";

  for (capture::ClipPayload& payload : batch) {
    // A throw (out of memory, a file-system error) costs this copy, never the thread.
    try {
      store_one(conn, data_dir, payload, dedup, state);
    } catch (const std::exception& e) {
      state.losses.lost(LossReport::kInternal, e.what());
    } catch (...) {
      state.losses.lost(LossReport::kInternal, "unknown failure");
    }
  }
  batch.clear();

  try {
    remove_files(db::prune_excess(conn, max_clips));
    if (expire_days > 0) remove_files(db::prune_expired(conn, expire_days));
  } catch (const std::exception& e) {
    log.error(fmt::format("writer prune failed: {}", e.what()));
  }
}

bool collect_batch(capture::PayloadReceiver& payloads, std::vector<capture::ClipPayload>& batch) {
  batch.clear();
  std::optional<capture::ClipPayload> first = payloads.recv();
  if (!first) return false;
  batch.push_back(std::move(*first));
  while (batch.size() < kMaxBatch) {
    std::optional<capture::ClipPayload> next = payloads.recv_timeout(kBatchSilence);
    if (!next) break;
    batch.push_back(std::move(*next));
  }
  return true;
}

void run(capture::PayloadReceiver payloads, const std::filesystem::path& data_dir) {
  std::optional<db::Connection> conn;
  for (;;) {
    auto opened = db::open(data_dir);
    if (opened) {
      conn.emplace(std::move(*opened));
      break;
    }
    log.error(fmt::format("writer db open failed: {}, retrying in 3s", opened.error().display()));
    std::this_thread::sleep_for(kOpenRetry);
  }
  remove_image_leftovers(*conn, data_dir);
  // That read every entry; the writer only appends, and keeps its connection for
  // the life of the program.
  conn->release_cache();
  State state;
  std::vector<capture::ClipPayload> batch;
  batch.reserve(kMaxBatch);
  while (collect_batch(payloads, batch)) {
    try {
      flush(*conn, data_dir, batch, state);
    } catch (const std::exception& e) {
      log.error(fmt::format("writer batch failed: {}", e.what()));
    }
  }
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
