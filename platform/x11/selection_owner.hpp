#pragma once
// Owns the CLIPBOARD selection (and, lent for a paste keystroke, PRIMARY) and
// answers other programs' requests for them. Everything here runs on the one
// thread that uses the owner's connection.

#include <X11/Xlib.h>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/xlib.hpp"

namespace platform::x11 {

// What we offer: a text (UTF-8) or a PNG picture.
struct SelectionContent {
  enum class Kind { Text, Png } kind = Kind::Text;
  std::shared_ptr<const std::string> data;
};

class SelectionOwner {
 public:
  static std::expected<std::unique_ptr<SelectionOwner>, std::string> open(
      const std::string& display_name);
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Becomes the owner of CLIPBOARD with this content, stamped with a real
  // server time so that requests and clears can be ordered against it.
  std::expected<void, std::string> take(SelectionContent content);
  // The same for PRIMARY; release_primary gives it up (to no owner) while ours.
  std::expected<void, std::string> take_primary(SelectionContent content);
  void release_primary();

  // Handles every event waiting on the connection.
  void process_pending();
  // Drops incremental transfers whose requestor stopped reading.
  void drop_stalled(Clock::time_point now);
  // When the next stalled transfer would be dropped.
  std::optional<Clock::time_point> next_deadline() const;

  bool owns() const { return clipboard_.owned; }
  bool owns_primary() const { return primary_.owned; }
  // What CLIPBOARD offers while we own it.
  const SelectionContent& content() const { return clipboard_.content; }
  // How many requests for the content itself (not its targets or time stamp)
  // each selection has answered so far.
  unsigned long clipboard_reads() const { return clipboard_.reads; }
  unsigned long primary_reads() const { return primary_.reads; }
  bool transferring() const { return !transfers_.empty(); }
  Display* display() const { return display_.get(); }
  bool lost() const { return connection_lost(display_.get()); }

  // Hands the connection over to a forked child: this object forgets it
  // without closing it or sending anything.
  void abandon();

  // A requestor that stops reading an incremental transfer is dropped after this.
  static constexpr std::chrono::seconds stall_limit{5};
  // Data above this size goes incrementally (and never above the server's
  // request limit).
  static constexpr std::size_t incremental_above = std::size_t{256} * 1024;

 private:
  SelectionOwner() = default;

  struct Transfer {
    Atom type = None;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    bool finished = false;
    Clock::time_point last_activity;
  };
  using TransferKey = std::pair<Window, Atom>;

  // One selection we may own and what it offers.
  struct Holding {
    Atom selection = None;
    bool owned = false;
    Time since = CurrentTime;
    SelectionContent content;
    std::shared_ptr<const std::string> latin1;  // made on first STRING request
    unsigned long reads = 0;
  };

  std::expected<void, std::string> take_selection(Holding& holding, SelectionContent content);
  Holding* holding_of(Atom selection);
  void dispatch(const XEvent& event);
  void answer_request(const XSelectionRequestEvent& request);
  bool convert(Holding& holding, Window requestor, Atom target, Atom property);
  void put(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data);
  void continue_transfer(const TransferKey& key);
  void end_transfer(const TransferKey& key);
  std::expected<Time, std::string> server_time();

  DisplayPtr display_;
  Window window_ = None;
  Holding clipboard_;
  Holding primary_;
  std::size_t chunk_limit_ = incremental_above;
  std::map<TransferKey, Transfer> transfers_;
  struct Atoms {
    Atom clipboard, targets, timestamp, multiple, atom_pair, incr, utf8_string, text_plain_utf8,
        text, png, stamp_property;
  } atoms_{};
};

}  // namespace platform::x11
