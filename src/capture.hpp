#pragma once
// Clipboard capture: notices every new clipboard content made in another
// application and hands it, as one ClipPayload, to the clip writer.
//
// Threads: "clip-listener-supervisor" keeps "clip-listener" alive, which waits
// for the clipboard's change counter to move (polling it every 300 ms when the
// counter has no event source) and signals "clip-reader", which reads the
// clipboard once per signal, applies the filters and sends a payload.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/shared_kit/channel.hpp"
#include "platform/clipboard.hpp"
#include "platform/image.hpp"
#include "src/db.hpp"

namespace capture {

// One captured clipboard content, moved by value to the clip writer.
struct ClipPayload {
  std::string clip_type;   // "text" or "image"
  std::string text;        // the text as read, or "[图片 {w}x{h}]"
  std::string source_app;  // name of the application in front, or "unknown"
  std::string source_title;
  std::optional<std::string> html;
  std::optional<std::vector<std::string>> file_paths;
  std::optional<platform::RgbaImage> image;
  std::vector<std::uint8_t> image_png;  // the PNG bytes the image came as, if it came as one
};

// A change of the clipboard, from the listener to the reader.
struct Signal {};

using SignalSender = channel::Sender<Signal>;
using SignalReceiver = channel::Receiver<Signal>;
using PayloadSender = channel::Sender<ClipPayload>;
using PayloadReceiver = channel::Receiver<ClipPayload>;

// Names of applications whose copies are not recorded. Until reload_filters()
// has read the settings the built-in names are in force, so password managers
// stay out of the history even when the settings cannot be read.
class ExcludedApps {
 public:
  constexpr ExcludedApps() = default;
  void replace(std::vector<std::string> names);
  std::vector<std::string> snapshot() const;
  // Whether `source` matches a listed name by the exclusion name rule.
  bool excludes(std::string_view source) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> names_;  // none: the built-in names
};

extern ExcludedApps& EXCLUDED_APPS;
// True makes capture ignore images.
extern std::atomic<bool> SKIP_IMAGES;
// Set by the paste engine just before its own clipboard write; the reader
// swaps it back and records nothing for that one change.
extern std::atomic<bool> IGNORE_NEXT;

// Starts the supervisor and reader threads and answers the payload receiver.
PayloadReceiver start();

// Body of "clip-listener": returns when the clipboard cannot be watched or
// the signal channel is closed.
void listener_main(SignalSender signals);

// Body of "clip-reader": returns when either channel is closed.
void reader_main(SignalReceiver signals, PayloadSender payloads);

// Reads the clipboard once, with the source application and filters applied,
// through `clipboard`, or through a connection of its own.
std::optional<ClipPayload> capture_once(platform::Clipboard& clipboard);
std::optional<ClipPayload> capture_once();

// A clipboard connection of the installed service; nullptr when none opens.
std::unique_ptr<platform::Clipboard> open_clipboard();

// Reloads EXCLUDED_APPS and SKIP_IMAGES from the settings.
void reload_filters(db::Connection& conn);

}  // namespace capture
