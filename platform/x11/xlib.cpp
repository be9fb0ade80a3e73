/*
 * Keeps a process-wide registry of our own connections and of active error traps, which the X
 * error and I/O error handlers consult instead of ending the process. open_display registers each
 * connection with a lost flag that its I/O exit handler sets; connection_lost reads that flag, and
 * DisplayCloser leaves a lost connection unclosed. ErrorTrap records the first error on one
 * connection from its starting serial, read after a round trip by sync_and_check. The rest are
 * helpers: whole-property reads, deadline waits on the connection socket, an eventfd waker and
 * Latin-1/UTF-8 conversion.
 */
#include "platform/x11/xlib.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace platform::x11 {

// Shared with on_x_error through the registry: the handler fills error and sync_and_check reads
// it, both under the registry mutex.
struct ErrorTrap::Record {
  Display* display;
  unsigned long first_serial;
  std::optional<unsigned char> error;
};

namespace {

// The map and the trap list are only touched under mutex; the lost flags themselves are atomic.
// Traps are kept in creation order.
struct Registry {
  std::mutex mutex;
  // Our own connections and whether each has lost its server.
  std::unordered_map<Display*, std::unique_ptr<std::atomic<bool>>> displays;
  std::vector<ErrorTrap::Record*> traps;
  XErrorHandler previous = nullptr;
  XIOErrorHandler previous_io = nullptr;
};

Registry& registry() {
  // Never destroyed: connections of detached threads may outlive static destruction.
  static Registry* r = new Registry;  // NOLINT(cppcoreguidelines-owning-memory)
  return *r;
}

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    auto& r = registry();
    // The newest trap of this connection gets the error.
    for (auto it = r.traps.rbegin(); it != r.traps.rend(); ++it) {
      auto* trap = *it;
      // A trap takes only errors of requests sent since it was set, and only the first; later ones
      // are still swallowed.
      if (trap->display == display && error->serial >= trap->first_serial) {
        if (!trap->error) trap->error = error->error_code;
        return 0;
      }
    }
    // Windows of other clients vanish at any time; that is no reason to exit.
    if (r.displays.contains(display)) return 0;
    previous = r.previous;
  }
  // Called after the lock is released, so the earlier handler never runs holding the registry
  // mutex.
  return previous != nullptr ? previous(display, error) : 0;
}

int on_io_error(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    // Returning lets the connection's exit handler mark it lost instead of exiting.
    if (registry().displays.contains(display)) return 0;
    previous = registry().previous_io;
  }
  if (previous != nullptr) return previous(display);
  std::fprintf(stderr, "X connection to %s broken\n", DisplayString(display));
  std::exit(1);
}

// The flag is the one open_display registered for this connection; marking it is all that
// connection_lost needs.
void on_io_error_exit(Display*, void* lost_flag) {
  static_cast<std::atomic<bool>*>(lost_flag)->store(true);
}

}  // namespace

// When the handler being replaced is already ours, the saved previous one is kept, so calling this
// again never chains our handler to itself.
void install_error_handler() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  XErrorHandler current = XSetErrorHandler(on_x_error);
  if (current != on_x_error) r.previous = current;
  XIOErrorHandler current_io = XSetIOErrorHandler(on_io_error);
  if (current_io != on_io_error) r.previous_io = current_io;
}

void DisplayCloser::operator()(Display* display) const {
  if (display == nullptr) return;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().displays.find(display);
    // After the server went away Xlib's own locks are left in an unknown state
    // and closing can hang for ever: the dead connection is left as it is.
    if (it != registry().displays.end() && it->second->load()) return;
    // Erased before closing: the map is keyed by pointer and a later connection may get the same
    // address.
    if (it != registry().displays.end()) registry().displays.erase(it);
  }
  XCloseDisplay(display);
}

std::expected<DisplayPtr, std::string> open_display(const std::string& name) {
  install_error_handler();
  Display* raw = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (raw == nullptr) {
    // An empty name means $DISPLAY, so the message shows that variable, or says it is unset when
    // it is empty or missing.
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return std::unexpected(std::string("cannot open X display ") +
                           (shown != nullptr && *shown != '\0' ? shown : "(DISPLAY unset)"));
  }
  // Heap-held so the address handed to Xlib stays fixed however the map changes; the registry owns
  // it.
  auto flag = std::make_unique<std::atomic<bool>>(false);
  XSetIOErrorExitHandler(raw, on_io_error_exit, flag.get());
  {
    std::lock_guard lock(registry().mutex);
    registry().displays[raw] = std::move(flag);
  }
  return DisplayPtr(raw);
}

bool connection_lost(Display* display) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().displays.find(display);
  return it != registry().displays.end() && it->second->load();
}

// Releasing skips DisplayCloser, so neither XCloseDisplay nor the registry erase happens in this
// process.
void abandon_display(DisplayPtr display) {
  // The registry entry stays on purpose: the connection's exit handler still points at it.
  [[maybe_unused]] Display* raw = display.release();
}

// NextRequest is the serial of the next request, so errors of requests sent before the trap are
// not counted.
ErrorTrap::ErrorTrap(Display* display)
    : display_(display),
      first_serial_(NextRequest(display)),
      record_(std::make_unique<Record>(Record{display, first_serial_, std::nullopt})) {
  install_error_handler();
  std::lock_guard lock(registry().mutex);
  // Traps of one display nest: on_x_error searches from the back, so the newest trap covering the
  // serial gets the error.
  registry().traps.push_back(record_.get());
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(registry().mutex);
  std::erase(registry().traps, record_.get());
}

std::optional<unsigned char> ErrorTrap::sync_and_check() {
  // The round trip means every error of earlier requests has reached on_x_error before the record
  // is read.
  XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  return record_->error;
}

Atom intern(Display* display, std::string_view name) {
  return XInternAtom(display, std::string(name).c_str(), False);
}

std::optional<Property> read_property(Display* display, Window window, Atom property,
                                      bool delete_after) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units: ask for everything at once.
  int status =
      XGetWindowProperty(display, window, property, 0, 0x1fffffff, delete_after ? True : False,
                         AnyPropertyType, &type, &format, &count, &after, &data);
  // 0x1fffffff units of four bytes is just under 2 GiB, so the whole property comes back in one
  // call.
  if (status != Success) return std::nullopt;
  // Owned from here, so XFree runs on every later return path.
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (type == None) return std::nullopt;
  return property_from(type, format, count, data);
}

// `count` is in items of `format` bits, not bytes; another format keeps type and format with empty
// data.
Property property_from(Atom type, int format, unsigned long count, const unsigned char* data) {
  Property p;
  p.type = type;
  p.format = format;
  if (data != nullptr) {
    if (format == 8) {
      p.bytes.assign(data, data + count);
    } else if (format == 16) {
      // The cast through unsigned short keeps 0xffff as 65535 instead of sign-extending it.
      const auto* values = reinterpret_cast<const short*>(data);
      for (unsigned long i = 0; i < count; ++i)
        p.items.push_back(static_cast<unsigned short>(values[i]));
    } else if (format == 32) {
      // Xlib hands 32-bit items over as longs.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      p.items.assign(values, values + count);
    }
  }
  return p;
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property) {
  auto p = read_property(display, window, property, false);
  if (!p || p->format != 32 || p->items.empty()) return std::nullopt;
  // Masked to 32 bits, since the long Xlib hands over may be wider than the server's value.
  return p->items.front() & 0xffffffffUL;
}

// Flushes first so the caller's requests reach the server before waiting for their answers; events
// already in Xlib's queue do not show on the socket, hence the queue check.
bool wait_readable(Display* display, std::optional<Clock::time_point> deadline, int wake_fd) {
  XFlush(display);
  if (XEventsQueued(display, QueuedAlready) > 0) return true;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // ceil turns a 0.3 ms remainder into 1 ms rather than 0; a past deadline clamps to 0, a far
      // one to INT_MAX.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    // A signal interruption loops and recomputes the remaining time from the deadline.
    int ready = poll(fds, count, timeout_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the next Xlib call find out what broke
  }
}

// Loss is checked again after XPending, since that call may be the one that finds the connection
// broken.
std::optional<XEvent> next_event(Display* display, Clock::time_point deadline) {
  for (;;) {
    if (connection_lost(display)) return std::nullopt;
    if (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      return event;
    }
    if (connection_lost(display)) return std::nullopt;
    if (!wait_readable(display, deadline, -1)) return std::nullopt;
  }
}

// Non-blocking so neither wake nor drain can stall; CLOEXEC keeps the fd out of exec'd programs.
WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
}

void WakeFd::drain() {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = read(fd_, &value, sizeof value);
}

// Latin-1 code points equal their bytes, so 0x80..0xff become two bytes: 0xe9 gives 0xc3 (0xc0|3)
// and 0xa9 (0x80|0x29).
std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() + latin1.size() / 8);
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A stray continuation byte 0x80..0xbf gets length 1 and is rejected below.
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // 0xc0 and 0xc1 only start overlong forms and 0xf5 up exceeds U+10FFFF; a sequence cut off by
    // the end is malformed too.
    bool well_formed = length > 1 && c >= 0xc2 && c < 0xf5 && i + length <= utf8.size();
    for (std::size_t k = 1; well_formed && k < length; ++k)
      well_formed = (static_cast<unsigned char>(utf8[i + k]) & 0xc0) == 0x80;
    if (!well_formed) {
      out.push_back('?');
      ++i;
      continue;
    }
    // 0x7f >> length keeps the lead's payload bits: for length 2 the mask is 0x1f, and 0xc3 0xa9
    // decodes to (0x03 << 6) | 0x29 = 0xe9.
    unsigned code = c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    // Only two-byte sequences can hold 0x80..0xff; a longer one becomes a single '?' for the whole
    // sequence.
    out.push_back(code <= 0xff && length == 2 ? static_cast<char>(code) : '?');
    i += length;
  }
  return out;
}

}  // namespace platform::x11
