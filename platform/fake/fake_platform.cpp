/*
 * A shared FakeDesktop holds the clipboard contents, change count, frontmost app name, failure
 * switches and an event log. The clipboard, counter, key sender, workspace and key input objects
 * each keep a shared_ptr to it and take its mutex to reach it. Writes from code under test and the
 * copy_* helpers a test calls both raise change_count and notify `changed`, waking a counter
 * blocked in wait_for_change. install_fake_desktop puts three of these services in place and hands
 * the desktop to the test.
 */
#include "platform/fake/fake_platform.hpp"

#include <stdexcept>

namespace platform::fake {
namespace {

void record(FakeDesktop& d, Event e) {
  // Stamps the event with steady_clock time; callers already hold the desktop's mutex.
  e.at = std::chrono::steady_clock::now();
  d.events.push_back(std::move(e));
}

class FakeClipboard : public Clipboard {
 public:
  FakeClipboard(std::shared_ptr<FakeDesktop> d, int generation)
      : d_(std::move(d)), generation_(generation) {}

  bool usable() const override {
    std::lock_guard lock(d_->mutex);
    // A connection stays usable until lose_clipboards raises the generation past the one it was
    // opened with; connections opened after that get the new generation.
    return d_->clipboard_generation == generation_;
  }

  std::expected<std::optional<std::string>, std::string> read_text() override {
    std::lock_guard lock(d_->mutex);
    // Checked before the throw switch, so with both set read_text answers an error and does not
    // throw.
    if (d_->read_text_fails) return std::unexpected("fake: text unreadable");
    if (d_->read_text_throws) throw std::runtime_error("fake: text reader blew up");
    return d_->text;
  }

  std::expected<std::optional<CopiedImage>, std::string> read_image() override {
    std::lock_guard lock(d_->mutex);
    if (d_->read_image_fails) return std::unexpected("fake: image unreadable");
    if (!d_->image) return std::nullopt;
    return CopiedImage{*d_->image};
  }

  std::expected<void, std::string> write_text(std::string_view text) override {
    std::lock_guard lock(d_->mutex);
    if (d_->write_fails) return std::unexpected("fake: clipboard write refused");
    d_->text = std::string(text);
    // Writing text drops the image, and writing an image drops the text; only copy_text_and_image
    // leaves both.
    d_->image.reset();
    ++d_->change_count;
    d_->changed.notify_all();
    record(*d_, Event{.what = "write_text", .text = std::string(text)});
    return {};
  }

  std::expected<void, std::string> write_image(const RgbaImage& image) override {
    std::lock_guard lock(d_->mutex);
    if (d_->write_fails) return std::unexpected("fake: clipboard write refused");
    d_->text.reset();
    d_->image = image;
    ++d_->change_count;
    d_->changed.notify_all();
    // Only the dimensions are logged, not the pixels.
    record(*d_, Event{.what = "write_image", .width = image.width, .height = image.height});
    return {};
  }

 private:
  std::shared_ptr<FakeDesktop> d_;
  const int generation_;
};

class FakeCounter : public ChangeCounter {
 public:
  explicit FakeCounter(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
  std::optional<std::int64_t> change_count() override {
    std::lock_guard lock(d_->mutex);
    // Counts every read, including those that answer nullopt.
    ++d_->counter_reads;
    if (d_->counter_lost) return std::nullopt;
    return d_->change_count;
  }

  bool can_wait() const override {
    std::lock_guard lock(d_->mutex);
    return d_->counter_waits;
  }

  std::optional<std::int64_t> wait_for_change(std::int64_t seen) override {
    std::unique_lock lock(d_->mutex);
    // The predicate guards against spurious wakeups; lose_counter notifies, so a blocked waiter
    // wakes and answers nullopt.
    d_->changed.wait(lock, [&] { return d_->counter_lost || d_->change_count != seen; });
    ++d_->counter_reads;
    if (d_->counter_lost) return std::nullopt;
    return d_->change_count;
  }

 private:
  std::shared_ptr<FakeDesktop> d_;
};

class FakeKeySender : public KeySender {
 public:
  explicit FakeKeySender(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
  bool press_shift() override { return step("press_shift", d_->press_fails); }
  bool click_insert() override { return step("click_insert", d_->click_fails); }
  bool release_shift() override { return step("release_shift", false); }

 private:
  // The flag is passed by reference, so it is read under the mutex at call time; a failed step
  // logs nothing, and release_shift never fails.
  bool step(const char* what, const bool& fails) {
    std::lock_guard lock(d_->mutex);
    if (fails) return false;
    record(*d_, Event{.what = what});
    return true;
  }
  std::shared_ptr<FakeDesktop> d_;
};

}  // namespace

void FakeDesktop::copy_text(std::string t) {
  std::lock_guard lock(mutex);
  text = std::move(t);
  image.reset();
  ++change_count;
  changed.notify_all();
}

void FakeDesktop::copy_image(RgbaImage img) {
  std::lock_guard lock(mutex);
  text.reset();
  image = std::move(img);
  ++change_count;
  changed.notify_all();
}

void FakeDesktop::copy_text_and_image(std::string t, RgbaImage img) {
  std::lock_guard lock(mutex);
  text = std::move(t);
  image = std::move(img);
  ++change_count;
  changed.notify_all();
}

void FakeDesktop::set_frontmost(std::optional<std::string> name) {
  std::lock_guard lock(mutex);
  frontmost = std::move(name);
}

void FakeDesktop::lose_counter() {
  std::lock_guard lock(mutex);
  counter_lost = true;
  changed.notify_all();
}

void FakeDesktop::lose_clipboards() {
  std::lock_guard lock(mutex);
  // No notify: this affects only usable(), not the counter.
  ++clipboard_generation;
}

std::vector<Event> FakeDesktop::events_snapshot() {
  std::lock_guard lock(mutex);
  return events;
}

std::vector<std::string> FakeDesktop::event_names() {
  std::lock_guard lock(mutex);
  std::vector<std::string> names;
  for (const Event& e : events) names.push_back(e.what);
  return names;
}

std::expected<std::unique_ptr<Clipboard>, std::string> FakeClipboardService::open() {
  std::lock_guard lock(d_->mutex);
  if (d_->open_fails) return std::unexpected("fake: clipboard cannot be opened");
  ++d_->clipboard_opens;
  return std::make_unique<FakeClipboard>(d_, d_->clipboard_generation);
}

std::unique_ptr<ChangeCounter> FakeClipboardService::change_counter() {
  std::lock_guard lock(d_->mutex);
  ++d_->change_counter_calls;
  // The call is counted even when it throws or answers null; the throw switch wins over
  // no_display.
  if (d_->counter_throws) throw std::runtime_error("fake: counter blew up");
  if (d_->no_display) return nullptr;
  return std::make_unique<FakeCounter>(d_);
}

std::expected<void, std::string> FakeClipboardService::lend_primary() {
  std::lock_guard lock(d_->mutex);
  record(*d_, Event{.what = "lend_primary"});
  return {};
}

// `within` is ignored; the call is only logged.
void FakeClipboardService::give_back_primary(std::chrono::milliseconds) {
  std::lock_guard lock(d_->mutex);
  record(*d_, Event{.what = "give_back_primary"});
}

std::optional<std::string> FakeWorkspace::frontmost_app_name() {
  std::lock_guard lock(d_->mutex);
  return d_->frontmost;
}

std::optional<std::string> FakeWorkspace::own_app_name() {
  std::lock_guard lock(d_->mutex);
  return d_->own_name;
}

void FakeWorkspace::deactivate_self() {
  std::lock_guard lock(d_->mutex);
  record(*d_, Event{.what = "deactivate"});
}

std::expected<std::unique_ptr<KeySender>, std::string> FakeKeyInput::create() {
  std::lock_guard lock(d_->mutex);
  if (d_->key_input_unavailable) return std::unexpected("fake: no key input");
  return std::make_unique<FakeKeySender>(d_);
}

std::shared_ptr<FakeDesktop> install_fake_desktop() {
  auto desktop = std::make_shared<FakeDesktop>();
  // Starts from the services already installed and replaces three of them, so the others stay as
  // they were.
  auto services = platform::services();
  services.clipboard = std::make_shared<FakeClipboardService>(desktop);
  services.workspace = std::make_shared<FakeWorkspace>(desktop);
  services.key_input = std::make_shared<FakeKeyInput>(desktop);
  platform::install(std::move(services));
  return desktop;
}

RgbaImage solid_image(std::size_t width, std::size_t height, std::uint8_t value) {
  // Every byte of each 4-byte pixel is `value`: solid_image(2, 3, 255) gives 24 bytes, all 255.
  return RgbaImage{.width = width,
                   .height = height,
                   .pixels = std::vector<std::uint8_t>(width * height * 4, value)};
}

}  // namespace platform::fake
