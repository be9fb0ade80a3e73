#pragma once
// Reads the CLIPBOARD selection (or another one named at opening) through a
// connection and hidden window of its own. One reader belongs to one thread at a time.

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
  // Bounds of one transfer, so that no owner can hold the reader or its
  // memory for long: each answer or chunk must come within `request`, the
  // whole transfer within `transfer`, and it may hold at most `max_bytes`.
  struct Limits {
    std::chrono::milliseconds request{500};
    std::chrono::milliseconds transfer{5000};
    std::size_t max_bytes = std::size_t{128} << 20;
  };

  static std::expected<SelectionReader, std::string> open(const std::string& display_name);
  static std::expected<SelectionReader, std::string> open(
      const std::string& display_name, Limits limits, const std::string& selection = "CLIPBOARD");

  SelectionReader(SelectionReader&&) = default;
  SelectionReader& operator=(SelectionReader&&) = default;
  ~SelectionReader();

  // The owner's text (UTF8_STRING, text/plain;charset=utf-8, else Latin-1
  // STRING) as valid UTF-8: bytes that are not UTF-8 become U+FFFD; nullopt
  // when no text is offered.
  std::expected<std::optional<std::string>, std::string> read_text();
  // The owner's image/png, else image/tiff, decoded to RGBA.
  std::expected<std::optional<CopiedImage>, std::string> read_image();

  // Asks the owner for its targets and its UTF-8 text now, without waiting;
  // the next read takes those answers instead of asking again. Requests of an
  // earlier call that no read took are dropped.
  void request_now();
  // False once the connection to the server is gone.
  bool usable() const;

 private:
  SelectionReader() = default;

  // TooSlow and TooLarge end a transfer that broke the limits.
  enum class Failure { Refused, TimedOut, Lost, TooSlow, TooLarge };
  struct Reply {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> items;
  };
  struct Request {
    Atom target;
    Atom property;
    Clock::time_point sent;
    std::optional<XSelectionEvent> answer;  // arrived while another answer was awaited
    bool answered_by(const XSelectionEvent& notice) const;
  };
  // Sends a conversion into the property `property_offset` places after the current one.
  std::expected<Request, Failure> send_request(Atom target, std::size_t property_offset = 0);
  std::expected<Reply, Failure> await_reply(const Request& request);
  std::expected<Reply, Failure> convert(Atom target);
  // The chunks of an incremental transfer into `property`, the one its request named.
  std::expected<Reply, Failure> receive_incremental(Atom property, Clock::time_point transfer_end);
  // The property's value when it fits in `room` bytes; deleted after the read
  // unless `remove` is false.
  std::expected<std::optional<Property>, Failure> read_bounded(Atom property, std::size_t room,
                                                               bool remove = true);
  // The failure as the text a read answers; limit breaks are logged once.
  std::string failure_text(Failure failure) const;
  // The targets the owner offers; nullopt when it does not say.
  std::expected<std::optional<std::vector<Atom>>, std::string> targets();
  // The first of `wanted` that the owner converts, with its reply.
  std::expected<std::optional<std::pair<Atom, Reply>>, std::string> first_offered(
      const std::vector<Atom>& wanted);
  std::expected<std::optional<std::pair<Atom, Reply>>, std::string> ask_in_turn(
      const std::vector<Atom>& wanted);
  // The text asked for ahead and not taken: its answer read and dropped.
  void settle_pending_text();
  void drop_pending();
  void drain_stale();
  void next_property();
  // Why a request got no answer by its deadline; a timed-out request also
  // moves on to a fresh property, so its late answer is never taken.
  Failure no_answer();

  Limits limits_;
  DisplayPtr display_;
  Window window_ = None;
  std::vector<Atom> properties_;
  std::size_t property_index_ = 0;
  std::optional<Request> pending_targets_;
  std::optional<Request> pending_text_;
  struct Atoms {
    Atom selection, targets, incr, utf8_string, text_plain_utf8, png, tiff;
  } atoms_{};
};

}  // namespace platform::x11
