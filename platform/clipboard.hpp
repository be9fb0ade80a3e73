#pragma once
// The system clipboard as the core sees it. On X11 this is the CLIPBOARD
// selection (platform/x11); tests use the in-memory form (platform/fake).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/image.hpp"

namespace platform {

// One open connection to the clipboard, used by one thread at a time; a
// reader keeps it for as long as it stays usable.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The plain text on the clipboard; nullopt when it offers none; an error
  // text when it could not be read.
  virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
  // The clipboard's image (PNG, else TIFF) as RGBA, with the PNG bytes it came
  // as; nullopt when it offers none.
  virtual std::expected<std::optional<CopiedImage>, std::string> read_image() = 0;

  // A new owner was seen: ask it at once what it offers, before it can be
  // replaced; the next read takes that answer.
  virtual void begin_read() {}
  // False once this connection is gone for good; open another.
  virtual bool usable() const { return true; }

  // Take over the clipboard with this content. It stays available to other
  // programs after this object is gone, until another program takes over.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  virtual std::expected<void, std::string> write_image(const RgbaImage& image) = 0;
};

// Counts the changes of the clipboard's owner since it was created; our own
// writes count too.
class ChangeCounter {
 public:
  virtual ~ChangeCounter() = default;
  // nullopt once the clipboard is unavailable (the display went away).
  virtual std::optional<std::int64_t> change_count() = 0;

  // Whether wait_for_change can sleep until the owner changes; a counter
  // without such an event source must be polled through change_count().
  virtual bool can_wait() const { return false; }
  // Blocks until the count differs from `seen` and answers it; nullopt once
  // the clipboard is unavailable. Only for counters that can wait.
  virtual std::optional<std::int64_t> wait_for_change(std::int64_t) { return change_count(); }
};

class ClipboardService {
 public:
  virtual ~ClipboardService() = default;

  virtual std::expected<std::unique_ptr<Clipboard>, std::string> open() = 0;
  // nullptr when the clipboard cannot be watched (no display).
  virtual std::unique_ptr<ChangeCounter> change_counter() = 0;

  // For a short-lived process (the command-line tool): make what this process
  // last wrote outlive it, serving it until another program takes over.
  // A no-op for the long-lived service of the desktop application.
  virtual std::expected<void, std::string> keep_serving_after_exit() = 0;

  // The paste keystroke is Shift+Insert, which most programs answer from the
  // clipboard and terminals from PRIMARY: for one keystroke PRIMARY offers
  // what this process last wrote to the clipboard. give_back_primary then lets
  // PRIMARY offer the text it held before (or nothing, as before) once a
  // program has read the lent content or the clipboard, or after `within`.
  virtual std::expected<void, std::string> lend_primary() = 0;
  virtual void give_back_primary(std::chrono::milliseconds within) = 0;
};

}  // namespace platform
