#pragma once
// The clip writer: the one consumer of captured payloads. On its thread
// "clip-writer" it groups them into short batches, drops a payload that
// repeats the one before it, stores images and entries, and prunes the history
// after every batch.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/capture.hpp"
#include "src/db.hpp"

namespace writer {

// What makes two consecutive payloads the same: (clip type, content key).
struct DedupKey {
  std::string clip_type;
  std::string content;
  bool operator==(const DedupKey&) const = default;
};

inline constexpr std::size_t kMaxBatch = 32;

// Starts "clip-writer" on the receiver and returns at once.
void start(capture::PayloadReceiver payloads, std::filesystem::path data_dir);

// Body of "clip-writer": opens the database (retrying every 3 s), then writes
// batch after batch until the channel is closed and drained.
void run(capture::PayloadReceiver payloads, const std::filesystem::path& data_dir);

// Waits without a time-out for a first payload, then adds each further one
// that arrives within 10 ms of the last, up to kMaxBatch. Answers false (with
// an empty batch) once the channel is closed and empty.
bool collect_batch(capture::PayloadReceiver& payloads, std::vector<capture::ClipPayload>& batch);

DedupKey dedup_key(const capture::ClipPayload& payload);

// Stores one batch and prunes; failures inside are dropped.
void flush(db::Connection& conn, const std::filesystem::path& data_dir,
           std::vector<capture::ClipPayload>& batch, std::optional<DedupKey>& previous);

}  // namespace writer
