#include "src/capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/text.hpp"
#include "platform/services.hpp"
#include "src/pboard.hpp"

namespace capture {
namespace {

const logging::Target log{"tavrin_app::capture"};

constexpr auto kPollInterval = std::chrono::milliseconds(300);
constexpr auto kRestartDelay = std::chrono::seconds(5);
constexpr std::size_t kSignalCapacity = 64;
// Process names as stored filter lists and callers know them; the ".exe" rule below lets
// each also match its program's WM_CLASS here ("KeePassXC").
constexpr std::array<std::string_view, 4> kBuiltInExcluded{"KeePass.exe", "KeePassXC.exe",
                                                           "1Password.exe", "Bitwarden.exe"};

// Lives for the whole process, so a capture still running at exit never sees
// it destroyed.
union ExcludedAppsHolder {
  ExcludedApps value;
  constexpr ExcludedAppsHolder() : value() {}
  ~ExcludedAppsHolder() {}
};
constinit ExcludedAppsHolder excluded_apps_holder;

// The kernel keeps at most 15 bytes of a thread name.
void name_this_thread(std::string_view name) {
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

// One trailing lower-case ".exe" goes, when the name is at least four bytes.
std::string_view strip_exe(std::string_view name) {
  if (name.size() >= 4 && name.ends_with(".exe")) name.remove_suffix(4);
  return name;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool names_match(std::string_view a, std::string_view b) {
  a = strip_exe(a);
  b = strip_exe(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void supervisor_main(SignalSender signals) {
  name_this_thread("clip-listener-supervisor");
  for (;;) {
    bool panicked = false;
    std::thread listener;
    try {
      listener = std::thread([&panicked, tx = signals]() mutable {
        name_this_thread("clip-listener");
        try {
          listener_main(std::move(tx));
        } catch (...) {
          panicked = true;
        }
      });
    } catch (const std::system_error& e) {
      log.error(fmt::format("listener spawn failed: {}, retrying in 5s", e.what()));
    }
    if (listener.joinable()) {
      listener.join();
      if (panicked) {
        log.error("clipboard listener panicked, restarting in 5s");
      } else {
        log.warn("clipboard listener exited, restarting in 5s");
      }
    }
    std::this_thread::sleep_for(kRestartDelay);
  }
}

}  // namespace

ExcludedApps& EXCLUDED_APPS = excluded_apps_holder.value;
std::atomic<bool> SKIP_IMAGES{false};
std::atomic<bool> IGNORE_NEXT{false};

void ExcludedApps::replace(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

std::vector<std::string> ExcludedApps::snapshot() const {
  std::lock_guard lock(mutex_);
  if (!names_) return std::vector<std::string>(kBuiltInExcluded.begin(), kBuiltInExcluded.end());
  return *names_;
}

bool ExcludedApps::excludes(std::string_view source) const {
  std::lock_guard lock(mutex_);
  const auto match = [source](std::string_view name) { return names_match(source, name); };
  if (!names_) return std::ranges::any_of(kBuiltInExcluded, match);
  return std::ranges::any_of(*names_, match);
}

PayloadReceiver start() {
  auto [signal_tx, signal_rx] = channel::bounded<Signal>(kSignalCapacity);
  auto [payload_tx, payload_rx] = channel::unbounded<ClipPayload>();
  try {
    std::thread(supervisor_main, std::move(signal_tx)).detach();
  } catch (const std::system_error& e) {
    log.error(fmt::format("clipboard supervisor spawn failed: {}", e.what()));
  }
  try {
    std::thread([rx = std::move(signal_rx), tx = std::move(payload_tx)]() mutable {
      name_this_thread("clip-reader");
      reader_main(std::move(rx), std::move(tx));
    }).detach();
  } catch (const std::system_error& e) {
    log.error(fmt::format("clipboard reader spawn failed: {}", e.what()));
  }
  return std::move(payload_rx);
}

void listener_main(SignalSender signals) {
  log.info("clipboard listener started (poll changeCount)");
  const auto& service = platform::services().clipboard;
  std::unique_ptr<platform::ChangeCounter> counter = service ? service->change_counter() : nullptr;
  std::optional<std::int64_t> last = counter ? counter->change_count() : std::nullopt;
  if (last) {
    // With an event source the listener sleeps until the owner changes, so no
    // copy falls between two looks and nothing wakes it while all is quiet;
    // without one it polls.
    const bool waits = counter->can_wait();
    if (!waits) std::this_thread::sleep_for(kPollInterval);
    for (;;) {
      const std::optional<std::int64_t> count =
          waits ? counter->wait_for_change(*last) : counter->change_count();
      if (!count) break;
      if (*count != *last && !signals.send(Signal{})) return;
      if (!waits) std::this_thread::sleep_for(kPollInterval);
      last = count;
    }
  }
  // Word for word as the log has always said it: log readers look for this line.
  log.error("NSPasteboard unavailable, listener exiting");
}

void reader_main(SignalReceiver signals, PayloadSender payloads) {
  // One connection for the life of the thread: opening one per copy costs more
  // than reading it, and a copy replaced meanwhile would be lost.
  std::unique_ptr<platform::Clipboard> clipboard;
  while (signals.recv()) {
    if (IGNORE_NEXT.exchange(false)) continue;
    std::optional<ClipPayload> payload;
    // One copy that cannot be read must not end capture for the rest of the run.
    try {
      if (clipboard && !clipboard->usable()) clipboard.reset();
      if (!clipboard) clipboard = open_clipboard();
      if (clipboard) payload = capture_once(*clipboard);
    } catch (const std::exception& e) {
      log.error(fmt::format("clipboard capture failed: {}", e.what()));
    } catch (...) {
      log.error("clipboard capture failed");
    }
    if (payload && !payloads.send(std::move(*payload))) return;
  }
}

std::unique_ptr<platform::Clipboard> open_clipboard() {
  const platform::Services& services = platform::services();
  if (!services.clipboard) return nullptr;
  auto clipboard = services.clipboard->open();
  if (!clipboard) return nullptr;
  return std::move(*clipboard);
}

std::optional<ClipPayload> capture_once() {
  std::unique_ptr<platform::Clipboard> clipboard = open_clipboard();
  if (!clipboard) return std::nullopt;
  return capture_once(*clipboard);
}

std::optional<ClipPayload> capture_once(platform::Clipboard& clipboard) {
  // The owner is asked first; naming the application in front and testing the
  // filters happen while it answers.
  clipboard.begin_read();
  const platform::Services& services = platform::services();
  std::optional<std::string> front;
  std::optional<std::string> own;
  if (services.workspace) {
    front = pboard::localized_name(services.workspace->frontmost_app_name());
    own = pboard::localized_name(services.workspace->own_app_name());
  }
  std::string source = front.value_or("unknown");
  if (own && *own == source) return std::nullopt;
  if (EXCLUDED_APPS.excludes(source)) return std::nullopt;

  // Text that is only Unicode white space is not kept; bytes that are not UTF-8 are content.
  if (auto plain = clipboard.read_text(); plain && *plain && !text::is_blank(**plain)) {
    return ClipPayload{
        .clip_type = "text", .text = std::move(**plain), .source_app = std::move(source)};
  }
  if (SKIP_IMAGES.load(std::memory_order_relaxed)) return std::nullopt;
  if (auto image = clipboard.read_image(); image && *image) {
    platform::CopiedImage& copied = **image;
    std::string label = fmt::format("[图片 {}x{}]", copied.width, copied.height);
    return ClipPayload{.clip_type = "image",
                       .text = std::move(label),
                       .source_app = std::move(source),
                       .image = std::move(static_cast<platform::RgbaImage&>(copied)),
                       .image_png = std::move(copied.png)};
  }
  return std::nullopt;
}

void reload_filters(db::Connection& conn) {
  std::vector<std::string> names(kBuiltInExcluded.begin(), kBuiltInExcluded.end());
  if (std::optional<std::string> raw = db::get_setting_str(conn, "excluded_apps")) {
    const nlohmann::json value = nlohmann::json::parse(*raw, nullptr, false);
    const bool texts_only =
        value.is_array() &&
        std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
    if (texts_only) {
      for (const auto& v : value) {
        const auto& name = v.template get_ref<const std::string&>();
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(name);
        }
      }
    }
  }
  const bool skip_images = db::get_setting_str(conn, "skip_images") == "true";
  EXCLUDED_APPS.replace(std::move(names));
  SKIP_IMAGES.store(skip_images, std::memory_order_relaxed);
}

}  // namespace capture
