#pragma once
// Sequential paste: a queue of chosen entries pasted one per press of the
// sequential-paste hotkey, with the bar window `seq-bar` at the bottom right
// of the primary monitor showing how far the run has come.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "kit/shared_kit/user_error.hpp"
#include "platform/app.hpp"
#include "src/windows.hpp"

namespace seq {

struct SeqState {
  std::deque<std::int64_t> queue;  // front: the next to paste
  std::size_t total = 0;           // ids of the current run
  // Changes with every new run and every clear, so a paste that fails after
  // the run was replaced does not put its id into the new one.
  std::uint64_t run = 0;
};

// The one queue and its mutex; held only to read or change the queue.
struct SharedSeqState {
  std::mutex mutex;
  SeqState state;
};
extern SharedSeqState SEQ_STATE;

inline constexpr const char* kDefaultHotkey = "Ctrl+Alt+V";

// Starts a run of `ids` (a run in progress is dropped), places and shows the
// bar at index 0. An empty list is the UserError "seq.empty".
std::expected<void, UserError> seq_enqueue(platform::App& app,
                                           const std::vector<std::int64_t>& ids);

// Empties the queue and hides the bar.
void seq_clear(platform::App& app);

// The hotkey's handler (main thread): on a press, pastes the next queued entry.
void seq_handler(platform::App& app, windows::KeyState state);

// After an entry was consumed: the next progress to the bar, or the bar hidden
// when the run is done.
void advance_or_finish(platform::App& app);

// The stored `seq_hotkey` unchanged, else "Ctrl+Alt+V".
std::string seq_hotkey_display(platform::App& app);

// Hides `seq-bar` when it exists; failures are ignored.
void hide_bar(platform::App& app);

}  // namespace seq
