#pragma once
// In-memory stand-ins for the clipboard, workspace and key-input services, so
// the engine can be driven and observed without a display. A test keeps the
// shared FakeDesktop, changes it and reads back what the engine did.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/image.hpp"
#include "platform/key_input.hpp"
#include "platform/services.hpp"
#include "platform/workspace.hpp"

namespace platform::fake {

// One thing the engine did to the desktop, in the order it happened:
// "write_text", "write_image", "lend_primary", "deactivate", "press_shift",
// "click_insert", "release_shift", "give_back_primary".
struct Event {
  std::string what;
  std::string text;                   // the text written by "write_text"
  std::size_t width = 0, height = 0;  // the size written by "write_image"
  std::chrono::steady_clock::time_point at;
};

// The whole desktop state shared by the three fakes. Lock `mutex` around
// direct access from a test while engine threads are running, or use the
// helpers, which lock by themselves.
struct FakeDesktop {
  std::mutex mutex;
  std::condition_variable changed;  // the counter moved or was lost

  // Clipboard content and its owner-change counter.
  std::optional<std::string> text;
  std::optional<RgbaImage> image;
  std::int64_t change_count = 0;

  // Failures to simulate.
  bool no_display = false;      // change_counter() answers nullptr
  bool counter_lost = false;    // change_count() answers nullopt
  bool counter_throws = false;  // change_counter() throws std::runtime_error
  bool counter_waits = false;   // the counter has an event source to wait on
  bool open_fails = false;      // open() fails
  bool read_text_fails = false;
  bool read_text_throws = false;  // read_text() throws std::runtime_error
  bool read_image_fails = false;
  bool write_fails = false;            // write_text/write_image fail
  bool key_input_unavailable = false;  // KeyInput::create fails
  bool press_fails = false;
  bool click_fails = false;

  // Workspace.
  std::optional<std::string> frontmost = std::string("Terminal");
  std::optional<std::string> own_name = std::string("Tavrin");

  // What happened, in order.
  std::vector<Event> events;
  int change_counter_calls = 0;  // how often a counter was made
  int clipboard_opens = 0;       // how often open() gave a clipboard
  int clipboard_generation = 0;  // clipboards of an older generation are unusable
  int counter_reads = 0;         // change_count() and wait_for_change() answers

  // Another program copies: the content changes and the counter moves.
  void copy_text(std::string t);
  void copy_image(RgbaImage img);
  void copy_text_and_image(std::string t, RgbaImage img);
  void set_frontmost(std::optional<std::string> name);
  // The display goes away: counters answer nullopt, waiters wake.
  void lose_counter();
  // Every clipboard opened so far reports itself unusable.
  void lose_clipboards();

  std::vector<Event> events_snapshot();
  std::vector<std::string> event_names();
};

class FakeClipboardService : public ClipboardService {
 public:
  explicit FakeClipboardService(std::shared_ptr<FakeDesktop> desktop) : d_(std::move(desktop)) {}
  std::expected<std::unique_ptr<Clipboard>, std::string> open() override;
  std::unique_ptr<ChangeCounter> change_counter() override;
  std::expected<void, std::string> keep_serving_after_exit() override { return {}; }
  std::expected<void, std::string> lend_primary() override;
  void give_back_primary(std::chrono::milliseconds within) override;

 private:
  std::shared_ptr<FakeDesktop> d_;
};

class FakeWorkspace : public Workspace {
 public:
  explicit FakeWorkspace(std::shared_ptr<FakeDesktop> desktop) : d_(std::move(desktop)) {}
  std::optional<std::string> frontmost_app_name() override;
  std::optional<std::string> own_app_name() override;
  void deactivate_self() override;

 private:
  std::shared_ptr<FakeDesktop> d_;
};

class FakeKeyInput : public KeyInput {
 public:
  explicit FakeKeyInput(std::shared_ptr<FakeDesktop> desktop) : d_(std::move(desktop)) {}
  std::expected<std::unique_ptr<KeySender>, std::string> create() override;

 private:
  std::shared_ptr<FakeDesktop> d_;
};

// Installs the three fakes over one fresh desktop, the other services kept as
// installed, and answers it.
std::shared_ptr<FakeDesktop> install_fake_desktop();

// A solid image of the given size.
RgbaImage solid_image(std::size_t width, std::size_t height, std::uint8_t value = 0x80);

}  // namespace platform::fake
