#pragma once
// The clip writer: the one consumer of captured payloads. On its thread
// "clip-writer" it groups them into short batches, drops a payload that
// repeats the one before it, stores images and entries, and prunes the history
// after every batch.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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

  // Kinds of our own: a picture whose files could not be written, a failure
  // thrown while storing, and a waiting copy that gave way to newer ones.
  static constexpr int kImageFiles = -1;
  static constexpr int kInternal = -2;
  static constexpr int kGaveWay = -3;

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

// Copies the store did not take yet (busy past its wait, a full disk), oldest
// first, within a bound of copies and bytes.
class Waiting {
 public:
  static constexpr std::size_t kMaxCopies = 8192;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  Waiting() = default;
  Waiting(std::size_t max_copies, std::size_t max_bytes)
      : max_copies_(max_copies), max_bytes_(max_bytes) {}

  // Adds a copy at the back; answers how many of the oldest gave way to stay
  // within the bound (the newest copy itself always stays).
  std::size_t push(capture::ClipPayload payload);
  capture::ClipPayload& front() { return copies_.front(); }
  void pop_front();
  bool empty() const { return copies_.empty(); }
  std::size_t size() const { return copies_.size(); }

  // What a copy counts against the bound: its contents and a share for its record.
  static std::size_t weight(const capture::ClipPayload& payload);

 private:
  std::size_t max_copies_ = kMaxCopies;
  std::size_t max_bytes_ = kMaxBytes;
  std::size_t bytes_ = 0;
  std::deque<capture::ClipPayload> copies_;
};

// Which file the connection writes to, to notice when it was removed.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What the writer carries from batch to batch.
struct State {
  // The key of the last payload that was stored (or skipped as its repeat).
  std::optional<DedupKey> previous;
  LossReport losses;
  Waiting waiting;
  // Why the first waiting copy was not stored; set while copies wait.
  std::optional<std::string> refusal;
  // The database file the connection opened; set on the first flush.
  std::optional<FileId> database;
  // The database file is gone and no new one could be opened yet.
  bool database_gone = false;
};

// Starts "clip-writer" on the receiver and returns at once.
void start(capture::PayloadReceiver payloads, std::filesystem::path data_dir);

// Body of "clip-writer": opens the database (retrying every 3 s), removes the
// image files a crash left behind, then writes batch after batch until the
// channel is closed and drained.
void run(capture::PayloadReceiver payloads, const std::filesystem::path& data_dir);

// Waits for a first payload (until `until` when given, else without a
// time-out), then adds each further one that arrives within 10 ms of the last,
// up to kMaxBatch. Answers false (with an empty batch) once the channel is
// closed and empty; true with an empty batch when `until` passed first.
bool collect_batch(capture::PayloadReceiver& payloads, std::vector<capture::ClipPayload>& batch,
                   std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

DedupKey dedup_key(const capture::ClipPayload& payload);

// Stores the waiting copies and then the batch, in order, and prunes. A copy
// the store does not take for now (busy, full, read-only) stays waiting with
// every copy after it; one it refuses for itself is lost and reported. When the
// database file was removed, a new history is opened in `data_dir` first.
void flush(db::Connection& conn, const std::filesystem::path& data_dir,
           std::vector<capture::ClipPayload>& batch, State& state);

// Above this the write-ahead log is checkpointed and cut back after a batch,
// as far as the readers of the moment allow.
inline constexpr std::int64_t kWalLimit = std::int64_t{1} << 20;

}  // namespace writer
