#include "platform/x11/selection_reader.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/text.hpp"

namespace platform::x11 {
namespace {

const logging::Target log{"tavrin_app::clipboard"};

constexpr const char* lost_text = "the X display connection was lost";

// After a request times out its answer may still arrive; the next request then
// uses another property so that the late answer cannot be taken for its own.
constexpr int property_pool = 6;

}  // namespace

std::expected<SelectionReader, std::string> SelectionReader::open(const std::string& display_name) {
  return open(display_name, Limits{});
}

std::expected<SelectionReader, std::string> SelectionReader::open(const std::string& display_name,
                                                                  Limits limits,
                                                                  const std::string& selection) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  SelectionReader reader;
  reader.limits_ = limits;
  Display* d = display->get();
  reader.display_ = std::move(*display);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  reader.window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
  for (int i = 0; i < property_pool; ++i)
    reader.properties_.push_back(intern(d, "_TAVRIN_SELECTION_" + std::to_string(i)));
  reader.atoms_ = {intern(d, selection),
                   intern(d, "TARGETS"),
                   intern(d, "INCR"),
                   intern(d, "UTF8_STRING"),
                   intern(d, "text/plain;charset=utf-8"),
                   intern(d, "image/png"),
                   intern(d, "image/tiff")};
  return reader;
}

SelectionReader::~SelectionReader() {
  if (display_ && window_ != None && !connection_lost(display_.get()))
    XDestroyWindow(display_.get(), window_);
}

void SelectionReader::next_property() {
  property_index_ = (property_index_ + 1) % properties_.size();
}

SelectionReader::Failure SelectionReader::no_answer() {
  if (connection_lost(display_.get())) return Failure::Lost;
  next_property();
  return Failure::TimedOut;
}

void SelectionReader::drain_stale() {
  Display* d = display_.get();
  // Answers to requests that already timed out, and notices of our own deletions.
  while (XPending(d) > 0) {
    XEvent ignored;
    XNextEvent(d, &ignored);
  }
}

std::string SelectionReader::failure_text(Failure failure) const {
  switch (failure) {
    case Failure::Lost:
      return lost_text;
    case Failure::TimedOut:
      return "the clipboard owner did not answer in time";
    case Failure::Refused:
      return "the clipboard owner refused its own format";
    case Failure::TooSlow:
    case Failure::TooLarge: {
      std::string text =
          failure == Failure::TooSlow
              ? fmt::format("the clipboard transfer took longer than {} ms",
                            limits_.transfer.count())
              : fmt::format("the clipboard content is larger than {} bytes", limits_.max_bytes);
      log.warn("clipboard content dropped: " + text);
      return text;
    }
  }
  return "the clipboard could not be read";
}

std::expected<std::optional<Property>, SelectionReader::Failure> SelectionReader::read_bounded(
    Atom property, std::size_t room, bool remove) {
  Display* d = display_.get();
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // One round trip for what most copies hold; the server deletes the
  // property only when nothing is left after what it answered.
  constexpr long kFirstUnits = 64 * 1024;  // 256 KiB, counted in 32-bit units
  const long first = static_cast<long>(std::min<std::size_t>(kFirstUnits, room / 4));
  const int status = XGetWindowProperty(d, window_, property, 0, first, remove ? True : False,
                                        AnyPropertyType, &type, &format, &count, &after, &data);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (status != Success || type == None) return std::nullopt;
  const std::size_t answered = count * static_cast<std::size_t>(format / 8);
  if (after == 0 && answered <= room) return property_from(type, format, count, data);
  if (answered + after > room) {
    XDeleteProperty(d, window_, property);
    return std::unexpected(Failure::TooLarge);
  }
  return read_property(d, window_, property, remove);
}

std::expected<SelectionReader::Request, SelectionReader::Failure> SelectionReader::send_request(
    Atom target, std::size_t property_offset) {
  Display* d = display_.get();
  if (connection_lost(d)) return std::unexpected(Failure::Lost);
  const Atom property = properties_[(property_index_ + property_offset) % properties_.size()];
  XDeleteProperty(d, window_, property);
  XConvertSelection(d, atoms_.selection, target, property, window_, CurrentTime);
  XFlush(d);
  return Request{target, property, Clock::now()};
}

bool SelectionReader::Request::answered_by(const XSelectionEvent& answer) const {
  return answer.target == target && (answer.property == property || answer.property == None);
}

std::expected<SelectionReader::Reply, SelectionReader::Failure> SelectionReader::await_reply(
    const Request& request) {
  Display* d = display_.get();
  const auto deadline = request.sent + limits_.request;
  std::optional<XSelectionEvent> answer = request.answer;
  while (!answer) {
    auto event = next_event(d, deadline);
    if (!event) return std::unexpected(no_answer());
    if (event->type != SelectionNotify) continue;
    const XSelectionEvent& notice = event->xselection;
    if (notice.requestor != window_ || notice.selection != atoms_.selection) continue;
    if (request.answered_by(notice)) {
      answer = notice;
    } else if (pending_text_ && pending_text_->answered_by(notice)) {
      // The answer to the text asked for together with the targets: kept for its turn.
      pending_text_->answer = notice;
    }
  }
  if (answer->property == None) return std::unexpected(Failure::Refused);

  // While the text asked for ahead is still out, this answer stays on its
  // property (the next request into it deletes it): an owner amid an
  // incremental transfer (xclip) takes any deletion on our window for the
  // request of its next chunk.
  const bool keep = pending_text_ && pending_text_->property != request.property;
  auto value = read_bounded(request.property, limits_.max_bytes, !keep);
  if (!value) {
    next_property();
    return std::unexpected(value.error());
  }
  if (!*value) return std::unexpected(Failure::Refused);
  if ((*value)->type == atoms_.incr) {
    if (keep) XDeleteProperty(display_.get(), window_, request.property);
    return receive_incremental(request.property, request.sent + limits_.transfer);
  }
  return Reply{(*value)->type, (*value)->format, std::move((*value)->bytes),
               std::move((*value)->items)};
}

std::expected<SelectionReader::Reply, SelectionReader::Failure> SelectionReader::convert(
    Atom target) {
  drain_stale();
  auto request = send_request(target);
  if (!request) return std::unexpected(request.error());
  return await_reply(*request);
}

void SelectionReader::request_now() {
  drop_pending();
  drain_stale();
  // Text is what most owners offer; asking for it beside the targets saves
  // the owner a second round before it can be replaced.
  auto targets = send_request(atoms_.targets);
  if (!targets) return;
  pending_targets_ = *targets;
  if (auto text = send_request(atoms_.utf8_string, 1)) pending_text_ = *text;
}

void SelectionReader::settle_pending_text() {
  // Some owners (xclip) answer any target with their data. For a large one
  // that begins an incremental transfer, and such an owner serves no other
  // request until it ends: the answer is taken to its end and let go.
  if (auto asked = std::exchange(pending_text_, std::nullopt)) (void)await_reply(*asked);
}

void SelectionReader::drop_pending() {
  // An answer to a dropped request may still come; it must land elsewhere.
  if (std::exchange(pending_targets_, std::nullopt)) next_property();
  if (std::exchange(pending_text_, std::nullopt)) next_property();
}

bool SelectionReader::usable() const {
  return display_ && !connection_lost(display_.get());
}

std::expected<SelectionReader::Reply, SelectionReader::Failure>
SelectionReader::receive_incremental(Atom property, Clock::time_point transfer_end) {
  Display* d = display_.get();
  // Deleting the INCR property (done by the read) asked for the first chunk; the
  // announced size is only a lower bound, so the data simply grows per chunk.
  Reply reply;
  std::size_t received = 0;
  // A transfer that breaks a limit is left behind on its property.
  const auto give_up = [this](Failure failure) {
    next_property();
    return std::unexpected(failure);
  };
  for (;;) {
    if (Clock::now() >= transfer_end) return give_up(Failure::TooSlow);
    auto event = next_event(d, std::min(Clock::now() + limits_.request, transfer_end));
    if (!event) {
      if (!connection_lost(d) && Clock::now() >= transfer_end) return give_up(Failure::TooSlow);
      return std::unexpected(no_answer());
    }
    if (event->type != PropertyNotify) continue;
    const XPropertyEvent& change = event->xproperty;
    if (change.window != window_ || change.atom != property || change.state != PropertyNewValue)
      continue;
    auto chunk = read_bounded(property, limits_.max_bytes - received);
    if (!chunk) return give_up(chunk.error());
    if (!*chunk) continue;
    if ((*chunk)->bytes.empty() && (*chunk)->items.empty()) return reply;
    if (reply.type == None) {
      reply.type = (*chunk)->type;
      reply.format = (*chunk)->format;
    }
    received += (*chunk)->bytes.size() +
                (*chunk)->items.size() * static_cast<std::size_t>((*chunk)->format / 8);
    reply.bytes.insert(reply.bytes.end(), (*chunk)->bytes.begin(), (*chunk)->bytes.end());
    reply.items.insert(reply.items.end(), (*chunk)->items.begin(), (*chunk)->items.end());
  }
}

std::expected<std::optional<std::vector<Atom>>, std::string> SelectionReader::targets() {
  std::optional<Request> pending = std::exchange(pending_targets_, std::nullopt);
  auto reply = pending ? await_reply(*pending) : convert(atoms_.targets);
  if (!reply) {
    if (reply.error() == Failure::Refused) return std::nullopt;
    return std::unexpected(failure_text(reply.error()));
  }
  if (reply->format != 32) return std::nullopt;
  return std::vector<Atom>(reply->items.begin(), reply->items.end());
}

std::expected<std::optional<std::pair<Atom, SelectionReader::Reply>>, std::string>
SelectionReader::first_offered(const std::vector<Atom>& wanted) {
  auto found = ask_in_turn(wanted);
  settle_pending_text();
  drop_pending();
  return found;
}

std::expected<std::optional<std::pair<Atom, SelectionReader::Reply>>, std::string>
SelectionReader::ask_in_turn(const std::vector<Atom>& wanted) {
  Display* d = display_.get();
  if (connection_lost(d)) return std::unexpected(lost_text);
  // Requests already sent are answered by the server for an empty clipboard too.
  if (!pending_targets_) {
    const bool has_owner = XGetSelectionOwner(d, atoms_.selection) != None;
    if (connection_lost(d)) return std::unexpected(lost_text);
    if (!has_owner) return std::nullopt;
  }
  auto offered = targets();
  if (!offered) return std::unexpected(offered.error());
  bool refused_any = false;
  for (Atom target : wanted) {
    // An owner that does not list its targets is asked for each one in turn.
    if (*offered && std::ranges::find(**offered, target) == (*offered)->end()) continue;
    std::optional<Request> asked;
    if (pending_text_ && pending_text_->target == target)
      asked = std::exchange(pending_text_, std::nullopt);
    auto reply = asked ? await_reply(*asked) : convert(target);
    if (reply) return std::pair{target, std::move(*reply)};
    if (reply.error() == Failure::Refused) {
      refused_any = true;
      continue;
    }
    return std::unexpected(failure_text(reply.error()));
  }
  if (refused_any && *offered) return std::unexpected(failure_text(Failure::Refused));
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> SelectionReader::read_text() {
  auto found = first_offered({atoms_.utf8_string, atoms_.text_plain_utf8, XA_STRING});
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  auto& [target, reply] = **found;
  if (reply.format != 8) return std::unexpected("the clipboard text has an unexpected format");
  std::string text(reply.bytes.begin(), reply.bytes.end());
  // STRING is Latin-1 by definition, whatever was asked for.
  if (reply.type == XA_STRING) return latin1_to_utf8(text);
  // Any program can offer any bytes as UTF-8; the history keeps only valid text.
  if (!text::valid_utf8(text)) return text::decode_utf8_lossy(text);
  return text;
}

std::expected<std::optional<CopiedImage>, std::string> SelectionReader::read_image() {
  auto found = first_offered({atoms_.png, atoms_.tiff});
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  auto& [target, reply] = **found;
  auto image = image_codec::decode_image(std::span<const std::uint8_t>(reply.bytes));
  if (!image) return std::unexpected(image.error());
  CopiedImage copied{std::move(*image)};
  if (target == atoms_.png) copied.png = std::move(reply.bytes);
  return copied;
}

}  // namespace platform::x11
