#pragma once
// Xlib helpers shared by the X11 services: owned connections that survive the
// server going away, interned atoms, whole-property reads, event waits with a
// deadline, and the process-wide error handler with scoped error traps.
//
// Threading rule of this layer: every thread that talks to the X server uses
// a Display connection of its own; a connection shared between threads is
// only touched under that owner's mutex. Xlib's own process-wide state is
// thread-safe because libX11 1.8 turns XInitThreads on by itself.

#include <X11/Xlib.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::x11 {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection to `name` (empty: $DISPLAY). X errors on it never end
// the process, and losing the server marks it lost instead of exiting.
std::expected<DisplayPtr, std::string> open_display(const std::string& name);

// True once the connection to the server broke; the Display is then only fit
// for closing.
bool connection_lost(Display* display);

// Forgets a connection without closing it. Used by a parent process after
// fork: the child goes on using it, and closing it here would talk to the
// server behind the child's back.
void abandon_display(DisplayPtr display);

// Installs (again, if a toolkit replaced it) the process-wide X error handler:
// errors on our own connections are recorded by an active ErrorTrap or
// dropped; errors on other connections go to the handler that was there
// before us.
void install_error_handler();

// Records the first X error caused on one connection while it is alive.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to process everything sent so far and answers the
  // error code of the first failed request since the trap was set, if any.
  std::optional<unsigned char> sync_and_check();

  struct Record;

 private:
  Display* display_;
  unsigned long first_serial_;
  std::unique_ptr<Record> record_;
};

Atom intern(Display* display, std::string_view name);

struct Property {
  Atom type = None;
  int format = 0;
  // Format 8 data.
  std::vector<unsigned char> bytes;
  // Format 16 and 32 data, one value per item.
  std::vector<unsigned long> items;
};

// Reads a whole property; nullopt when the window is gone or the property
// does not exist.
std::optional<Property> read_property(Display* display, Window window, Atom property,
                                      bool delete_after);

// The value XGetWindowProperty answered as a Property.
Property property_from(Atom type, int format, unsigned long count, const unsigned char* data);

// The first 32-bit value of a property (a window id, a cardinal, an atom).
std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property);

// The next event of the connection, waiting until `deadline`; nullopt on
// time-out or a lost connection.
std::optional<XEvent> next_event(Display* display, Clock::time_point deadline);

// Waits until the connection or `wake_fd` has something to read, or until the
// deadline; false on time-out.
bool wait_readable(Display* display, std::optional<Clock::time_point> deadline, int wake_fd);

// An eventfd that wakes a thread blocked in wait_readable.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  void wake();
  void drain();

 private:
  int fd_;
};

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view latin1);
// UTF-8 as Latin-1; characters outside Latin-1 and malformed bytes become '?'.
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace platform::x11
