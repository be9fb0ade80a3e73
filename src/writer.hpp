#pragma once
// The clip writer: the one consumer of captured payloads. On its thread
// "clip-writer" it groups them into short batches, drops a payload that
// repeats the one before it, stores images and entries, and prunes the history
// after every batch.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/capture.hpp"
#include "src/db.hpp"

namespace writer {

// What makes two consecutive payloads the same: the clip type, an image's
// size, and the length and a digest of the content (text, file paths or
// pixels). Its size does not grow with the content, so a huge copy is not kept
// alive by the key.
struct DedupKey {
  std::string clip_type;
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint64_t length = 0;
  std::array<unsigned char, 32> digest{};
  bool operator==(const DedupKey&) const = default;
};

inline constexpr std::size_t kMaxBatch = 32;

// Copies the store could not take: one WARN line per kind of failure at most
// every minute, counting the copies lost in between.
class LossReport {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LossReport(Clock::time_point (*now)() = &Clock::now) : now_(now) {}

  // A copy lost to a failure of this kind (SQLite's result code, or a kind of
  // our own) with its text.
  void lost(int kind, std::string_view failure);
  // A copy stored: losses not yet reported are reported now.
  void stored();

  // Kinds of our own: a picture whose files could not be written, and a
  // failure thrown while storing.
  static constexpr int kImageFiles = -1;
  static constexpr int kInternal = -2;

 private:
  struct Kind {
    int code;
    std::optional<Clock::time_point> warned;
    std::size_t unreported = 0;
    std::string failure;
  };
  Clock::time_point (*now_)();
  std::vector<Kind> kinds_;
};

// What the writer carries from batch to batch.
struct State {
  // The key of the last payload that was stored (or skipped as its repeat).
  std::optional<DedupKey> previous;
  LossReport losses;
};

// Starts "clip-writer" on the receiver and returns at once.
void start(capture::PayloadReceiver payloads, std::filesystem::path data_dir);

// Body of "clip-writer": opens the database (retrying every 3 s), removes the
// image files a crash left behind, then writes batch after batch until the
// channel is closed and drained.
void run(capture::PayloadReceiver payloads, const std::filesystem::path& data_dir);

// Waits without a time-out for a first payload, then adds each further one
// that arrives within 10 ms of the last, up to kMaxBatch. Answers false (with
// an empty batch) once the channel is closed and empty.
bool collect_batch(capture::PayloadReceiver& payloads, std::vector<capture::ClipPayload>& batch);

DedupKey dedup_key(const capture::ClipPayload& payload);

// Stores one batch and prunes; failures inside are dropped.
void flush(db::Connection& conn, const std::filesystem::path& data_dir,
           std::vector<capture::ClipPayload>& batch, State& state);

}  // namespace writer
