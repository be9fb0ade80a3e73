#pragma once
// Reads the CLIPBOARD selection through a connection and hidden window of its
// own. One reader belongs to one thread at a time.

#include <X11/Xlib.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.hpp"
#include "platform/x11/xlib.hpp"

namespace platform::x11 {

class SelectionReader {
 public:
  static std::expected<SelectionReader, std::string> open(const std::string& display_name);

  SelectionReader(SelectionReader&&) = default;
  SelectionReader& operator=(SelectionReader&&) = default;
  ~SelectionReader();

  // The owner's text (UTF8_STRING, text/plain;charset=utf-8, else Latin-1
  // STRING) as UTF-8 bytes as offered; nullopt when no text is offered.
  std::expected<std::optional<std::string>, std::string> read_text();
  // The owner's image/png, else image/tiff, decoded to RGBA.
  std::expected<std::optional<RgbaImage>, std::string> read_image();

  // How long one request (or one step of an incremental transfer) may take.
  static constexpr std::chrono::milliseconds request_deadline{500};

 private:
  SelectionReader() = default;

  enum class Failure { Refused, TimedOut, Lost };
  struct Reply {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> items;
  };
  std::expected<Reply, Failure> convert(Atom target);
  std::expected<Reply, Failure> receive_incremental();
  // The targets the owner offers; nullopt when it does not say.
  std::expected<std::optional<std::vector<Atom>>, std::string> targets();
  // The first of `wanted` that the owner converts, with its reply.
  std::expected<std::optional<std::pair<Atom, Reply>>, std::string> first_offered(
      const std::vector<Atom>& wanted);
  void drain_stale();
  void next_property();
  // Why a request got no answer by its deadline; a timed-out request also
  // moves on to a fresh property, so its late answer is never taken.
  Failure no_answer();

  DisplayPtr display_;
  Window window_ = None;
  std::vector<Atom> properties_;
  std::size_t property_index_ = 0;
  struct Atoms {
    Atom clipboard, targets, incr, utf8_string, text_plain_utf8, png, tiff;
  } atoms_{};
};

}  // namespace platform::x11
