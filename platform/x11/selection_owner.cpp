/*
 * Owns CLIPBOARD and PRIMARY on a connection and an input-only window of its own, and answers
 * other programs' requests for them. open sets up the window, the atoms and the chunk size; take
 * and take_primary stamp ownership with a real server time; the caller then drives
 * process_pending, which routes each event through dispatch. Requests are answered by convert,
 * directly or as an incremental transfer kept in transfers_ under (requestor window, property) and
 * advanced each time the requestor deletes that property. drop_stalled and next_deadline let the
 * caller end transfers whose requestor stopped reading.
 */
#include "platform/x11/selection_owner.hpp"

#include <X11/Xatom.h>

#include <algorithm>

namespace platform::x11 {
namespace {

// server_time waits at most this long for the PropertyNotify of its own stamp; after that, take
// fails with a timeout message.
constexpr std::chrono::seconds server_time_deadline{2};

}  // namespace

std::expected<std::unique_ptr<SelectionOwner>, std::string> SelectionOwner::open(
    const std::string& display_name) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<SelectionOwner> owner(new SelectionOwner);
  Display* d = display->get();
  owner->display_ = std::move(*display);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  // A 1x1 input-only window off screen: it is the selection owner, and its PropertyChangeMask lets
  // server_time see its own stamp property change.
  owner->window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
  owner->atoms_ = {intern(d, "CLIPBOARD"),
                   intern(d, "TARGETS"),
                   intern(d, "TIMESTAMP"),
                   intern(d, "MULTIPLE"),
                   intern(d, "ATOM_PAIR"),
                   intern(d, "INCR"),
                   intern(d, "UTF8_STRING"),
                   intern(d, "text/plain;charset=utf-8"),
                   intern(d, "TEXT"),
                   intern(d, "image/png"),
                   intern(d, "_TAVRIN_TIMESTAMP")};
  // XExtendedMaxRequestSize gives 0 when the server lacks big requests; both sizes are counted in
  // 4-byte units.
  long max_request = XExtendedMaxRequestSize(d);
  if (max_request == 0) max_request = XMaxRequestSize(d);
  // Leave room for the request header of a property change.
  const auto request_bytes = static_cast<std::size_t>(max_request) * 4;
  // Example: a limit of 65535 units is 262140 bytes, minus 64 is 262076, below 256 KiB, so the
  // chunk limit is 262076.
  owner->chunk_limit_ = std::min(incremental_above, request_bytes - 64);
  owner->clipboard_.selection = owner->atoms_.clipboard;
  owner->primary_.selection = XA_PRIMARY;
  return owner;
}

SelectionOwner::~SelectionOwner() {
  // Nothing is sent on a lost connection; after abandon, window_ is None, so no XDestroyWindow
  // goes out.
  if (display_ && window_ != None && !connection_lost(display_.get()))
    XDestroyWindow(display_.get(), window_);
}

void SelectionOwner::abandon() {
  abandon_display(std::move(display_));
  window_ = None;
}

std::expected<Time, std::string> SelectionOwner::server_time() {
  Display* d = display_.get();
  // Appending nothing to a property of our own window makes the server send a
  // PropertyNotify carrying its current time.
  XChangeProperty(d, window_, atoms_.stamp_property, atoms_.stamp_property, 8, PropModeAppend,
                  nullptr, 0);
  XFlush(d);
  const auto deadline = Clock::now() + server_time_deadline;
  for (;;) {
    // Events that are not our stamp are dispatched meanwhile, so requests for the current content
    // are still answered while we wait.
    auto event = next_event(d, deadline);
    if (!event) {
      return std::unexpected(lost() ? "the X display connection was lost"
                                    : "the X server did not answer in time");
    }
    if (event->type == PropertyNotify && event->xproperty.window == window_ &&
        event->xproperty.atom == atoms_.stamp_property) {
      return event->xproperty.time;
    }
    dispatch(*event);
  }
}

std::expected<void, std::string> SelectionOwner::take(SelectionContent content) {
  return take_selection(clipboard_, std::move(content));
}

std::expected<void, std::string> SelectionOwner::take_primary(SelectionContent content) {
  return take_selection(primary_, std::move(content));
}

void SelectionOwner::release_primary() {
  if (!primary_.owned || lost()) return;
  // Giving it up with our own take time means the server ignores the call if PRIMARY changed hands
  // later.
  XSetSelectionOwner(display_.get(), XA_PRIMARY, None, primary_.since);
  XFlush(display_.get());
  primary_.owned = false;
  primary_.content = {};
  primary_.latin1.reset();
}

std::expected<void, std::string> SelectionOwner::take_selection(Holding& holding,
                                                                SelectionContent content) {
  Display* d = display_.get();
  if (lost()) return std::unexpected("the X display connection was lost");
  auto time = server_time();
  if (!time) return std::unexpected(time.error());
  // The server ignores a take stamped before the selection's last change, so ownership is
  // confirmed by reading it back.
  XSetSelectionOwner(d, holding.selection, window_, *time);
  if (XGetSelectionOwner(d, holding.selection) != window_)
    return std::unexpected("could not take over the selection");
  holding.content = std::move(content);
  // The cached Latin-1 text belonged to the previous content; reads is not reset and keeps
  // counting across takes.
  holding.latin1.reset();
  holding.owned = true;
  holding.since = *time;
  return {};
}

SelectionOwner::Holding* SelectionOwner::holding_of(Atom selection) {
  if (selection == clipboard_.selection) return &clipboard_;
  if (selection == primary_.selection) return &primary_;
  // Any other selection has no holding and its requests are refused.
  return nullptr;
}

void SelectionOwner::process_pending() {
  Display* d = display_.get();
  // Stops on a lost connection instead of looping on a broken display.
  while (!lost() && XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    dispatch(event);
  }
}

void SelectionOwner::dispatch(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answer_request(event.xselectionrequest);
      break;
    case SelectionClear: {
      const auto& clear = event.xselectionclear;
      Holding* holding = holding_of(clear.selection);
      // A clear stamped before our latest take belongs to an earlier ownership.
      if (holding && clear.window == window_ &&
          (clear.time == CurrentTime || clear.time >= holding->since)) {
        holding->owned = false;
        holding->content = {};
        holding->latin1.reset();
      }
      break;
    }
    case PropertyNotify: {
      const auto& change = event.xproperty;
      TransferKey key{change.window, change.atom};
      // A requestor deleting a property of an active transfer asks for its next chunk.
      if (change.state == PropertyDelete && transfers_.contains(key)) continue_transfer(key);
      break;
    }
    default:
      break;
  }
}

void SelectionOwner::answer_request(const XSelectionRequestEvent& request) {
  // Obsolete requestors leave the property out and mean the target's name.
  const Atom property = request.property == None ? request.target : request.property;
  bool converted = false;
  Holding* holding = holding_of(request.selection);
  // Requests stamped before our take, or for content we no longer own, get a None property.
  if (holding && holding->owned &&
      (request.time == CurrentTime || request.time >= holding->since)) {
    if (request.target != atoms_.multiple) {
      converted = convert(*holding, request.requestor, request.target, property);
    } else if (request.property != None) {
      auto pairs = read_property(display_.get(), request.requestor, property, false);
      // The property must hold 32-bit atoms in pairs of target and property.
      if (pairs && pairs->format == 32 && pairs->items.size() % 2 == 0) {
        for (std::size_t i = 0; i < pairs->items.size(); i += 2) {
          const Atom target = pairs->items[i];
          const Atom each = pairs->items[i + 1] == None ? target : pairs->items[i + 1];
          // Refused conversions are reported by replacing their property with None.
          if (target == atoms_.multiple || !convert(*holding, request.requestor, target, each))
            pairs->items[i + 1] = None;
        }
        // Xlib takes format-32 data as an array of long.
        std::vector<long> values(pairs->items.begin(), pairs->items.end());
        XChangeProperty(display_.get(), request.requestor, property, pairs->type, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        converted = true;
      }
    }
  }
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.display = display_.get();
  notify.xselection.requestor = request.requestor;
  notify.xselection.selection = request.selection;
  notify.xselection.target = request.target;
  // A None property tells the requestor the conversion was refused.
  notify.xselection.property = converted ? property : None;
  notify.xselection.time = request.time;
  XSendEvent(display_.get(), request.requestor, False, NoEventMask, &notify);
  XFlush(display_.get());
}

bool SelectionOwner::convert(Holding& holding, Window requestor, Atom target, Atom property) {
  Display* d = display_.get();
  const SelectionContent& content = holding.content;
  const bool text = content.kind == SelectionContent::Kind::Text;
  // Without data every target is refused, TARGETS included.
  if (!content.data) return false;
  if (target == atoms_.targets) {
    std::vector<long> offered{static_cast<long>(atoms_.targets),
                              static_cast<long>(atoms_.timestamp),
                              static_cast<long>(atoms_.multiple)};
    // Text offers four formats, a picture only PNG, after the three targets both always offer.
    if (text) {
      for (Atom a : {atoms_.utf8_string, atoms_.text_plain_utf8, atoms_.text, XA_STRING})
        offered.push_back(static_cast<long>(a));
    } else {
      offered.push_back(static_cast<long>(atoms_.png));
    }
    XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered.data()),
                    static_cast<int>(offered.size()));
    return true;
  }
  if (target == atoms_.timestamp) {
    // TIMESTAMP answers the time our ownership began.
    long stamp = static_cast<long>(holding.since);
    XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    return true;
  }
  if (text) {
    // TEXT is answered with the UTF8_STRING type.
    if (target == atoms_.utf8_string || target == atoms_.text) {
      put(requestor, property, atoms_.utf8_string, content.data);
    } else if (target == atoms_.text_plain_utf8) {
      put(requestor, property, atoms_.text_plain_utf8, content.data);
    } else if (target == XA_STRING) {
      // The Latin-1 form is made once per content and shared by later STRING requests.
      if (!holding.latin1)
        holding.latin1 = std::make_shared<const std::string>(utf8_to_latin1(*content.data));
      put(requestor, property, XA_STRING, holding.latin1);
    } else {
      return false;
    }
  } else if (target == atoms_.png) {
    put(requestor, property, atoms_.png, content.data);
  } else {
    return false;
  }
  // Only content conversions count; TARGETS and TIMESTAMP returned earlier.
  ++holding.reads;
  return true;
}

void SelectionOwner::put(Window requestor, Atom property, Atom type,
                         std::shared_ptr<const std::string> data) {
  Display* d = display_.get();
  // Example: 100 KiB goes in one property; 1 MiB with a 262076-byte limit goes as four full
  // chunks, one of 272 bytes, then an empty one.
  if (data->size() <= chunk_limit_) {
    XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return;
  }
  // Incremental: announce the size, then hand out one chunk each time the
  // requestor deletes the property.
  XSelectInput(d, requestor, PropertyChangeMask);
  // INCR announces a size as a 32-bit value, so larger data is announced as 0x7fffffff.
  long announced = static_cast<long>(std::min<std::size_t>(data->size(), 0x7fffffff));
  // A new transfer to the same window and property replaces the old one; the first chunk goes out
  // when the requestor deletes the INCR property.
  transfers_[{requestor, property}] = Transfer{type, std::move(data), 0, false, Clock::now()};
  XChangeProperty(d, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&announced), 1);
}

void SelectionOwner::continue_transfer(const TransferKey& key) {
  Display* d = display_.get();
  // dispatch calls this only for keys it found in transfers_.
  Transfer& transfer = transfers_.at(key);
  // Once offset reaches the size, left is 0 and the empty chunk ends the transfer.
  const std::size_t left = transfer.data->size() - transfer.offset;
  const std::size_t size = std::min(left, chunk_limit_);
  // A zero-length chunk tells the requestor the data is complete.
  XChangeProperty(d, key.first, key.second, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                  static_cast<int>(size));
  XFlush(d);
  if (size == 0) {
    end_transfer(key);
    return;
  }
  transfer.offset += size;
  // The stall limit counts from the latest chunk, not from the start.
  transfer.last_activity = Clock::now();
}

void SelectionOwner::end_transfer(const TransferKey& key) {
  transfers_.erase(key);
  // Another transfer to the same window still needs its events, so they are kept selected.
  const bool window_still_used = std::ranges::any_of(
      transfers_, [&](const auto& entry) { return entry.first.first == key.first; });
  if (!window_still_used && !lost()) XSelectInput(display_.get(), key.first, NoEventMask);
}

void SelectionOwner::drop_stalled(Clock::time_point now) {
  // Keys are collected first because end_transfer erases from the map being walked.
  std::vector<TransferKey> stalled;
  for (const auto& [key, transfer] : transfers_)
    if (now - transfer.last_activity >= stall_limit) stalled.push_back(key);
  for (const auto& key : stalled) end_transfer(key);
}

std::optional<Clock::time_point> SelectionOwner::next_deadline() const {
  // Empty when nothing is transferring, so the caller has no timeout to wait for.
  std::optional<Clock::time_point> earliest;
  for (const auto& [key, transfer] : transfers_) {
    auto due = transfer.last_activity + stall_limit;
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

}  // namespace platform::x11
