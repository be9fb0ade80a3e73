/*
 * Gives X11 integration tests their own connections and tools for watching and driving the
 * CLIPBOARD selection from outside the code under test. xclip_copy and xclip_paste run xclip as an
 * independent owner and requestor, while RawRequestor sends XConvertSelection itself and returns
 * the raw answer. ScriptedOwner and FloodingOwner each open a connection, take CLIPBOARD through
 * own_clipboard and answer requests on a background thread. Their destructors set stop_ and wake
 * that thread through a WakeFd before joining it. Both owners answer through the shared notify and
 * offer_utf8_string helpers. BareServer starts an Xvfb for tests that need a display without a
 * window manager, and TestWindow creates mapped windows whose activation is confirmed through
 * _NET_ACTIVE_WINDOW.
 */
#pragma once
// Shared pieces of the X11 integration tests: connections of the test's own,
// xclip as the other program, a bare X server without a window manager,
// windows with a chosen WM_CLASS, a raw selection requestor, and a selection
// owner whose answers follow a script.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/xlib.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/receiver.hpp"

namespace x11_test {

using namespace std::chrono_literals;
using platform::x11::DisplayPtr;
using platform::x11::intern;
using tavrin_test::ChildProcess;

// The error from open_display is dropped, so callers see a failed connection only as an empty
// DisplayPtr.
inline DisplayPtr connect(const std::string& name = {}) {
  auto display = platform::x11::open_display(name);
  return display ? std::move(*display) : DisplayPtr();
}

using tavrin_test::eventually;

// `size` printable characters that no compression shrinks much.
inline std::string large_text(std::size_t size) {
  // The fixed seed gives the same text on every run, and '!' plus 0..89 keeps every character
  // between '!' and 'z'.
  std::mt19937 random(42);
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('!' + random() % 90);
  return text;
}

// Yields None while no client owns CLIPBOARD.
inline Window clipboard_owner(Display* d) {
  return XGetSelectionOwner(d, intern(d, "CLIPBOARD"));
}

// The window counts as existing only if XGetWindowAttributes succeeds and the trap saw no X error
// after syncing, so a destroyed window gives false instead of aborting the test.
inline bool window_exists(Display* d, Window w) {
  platform::x11::ErrorTrap trap(d);
  XWindowAttributes attributes;
  const bool ok = XGetWindowAttributes(d, w, &attributes) != 0;
  return ok && !trap.sync_and_check();
}

// xclip holding CLIPBOARD with `data` (as `target`, default its own choice)
// until stopped; returns once xclip owns the clipboard.
inline std::optional<ChildProcess> xclip_copy(std::string_view data,
                                              const std::string& target = {}) {
  // The owner is recorded before xclip starts, so a later change of owner shows that xclip took
  // the selection even when someone else held it before.
  DisplayPtr d = connect();
  const Window before = clipboard_owner(d.get());
  std::vector<std::string> argv{"xclip", "-selection", "clipboard", "-quiet", "-i"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  auto xclip = ChildProcess::spawn(argv, ChildProcess::Stream::Pipe, ChildProcess::Stream::Null);
  if (!xclip) return std::nullopt;
  xclip->write_stdin(data);
  // Closing stdin is what tells xclip its input is complete.
  xclip->close_stdin();
  const bool owns = eventually([&] {
    Window now = clipboard_owner(d.get());
    return now != None && now != before;
  });
  // Gives nullopt when ownership did not change within eventually's default limit of 20 seconds.
  if (!owns) return std::nullopt;
  return xclip;
}

// What `xclip -o` prints for CLIPBOARD (as `target`); nullopt when it fails.
inline std::optional<std::string> xclip_paste(const std::string& target = {}) {
  // A nonzero exit status gives nullopt, so partial output from a failed paste is never returned
  // as text.
  std::vector<std::string> argv{"xclip", "-selection", "clipboard", "-o"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  auto xclip = ChildProcess::spawn(argv, ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
  if (!xclip) return std::nullopt;
  auto out = xclip->read_to_end(10s);
  if (xclip->wait_exit(20s) != 0) return std::nullopt;
  return out;
}

// An X server of the test's own, without window manager.
class BareServer {
 public:
  // With -displayfd 1, Xvfb picks a free display and writes its number to descriptor 1, which is
  // the pipe read here; for example "5" becomes the name ":5".
  static std::optional<BareServer> start() {
    auto xvfb = ChildProcess::spawn(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
        ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
    if (!xvfb) return std::nullopt;
    auto number = xvfb->read_line(20s);
    if (!number || number->empty()) return std::nullopt;
    return BareServer(std::move(*xvfb), ":" + *number);
  }
  const std::string& name() const { return name_; }
  // Ends the Xvfb process, and with it every connection made to this display.
  void stop() { process_.stop(); }

 private:
  // Private, so the only way to get a BareServer is start, which has already read the display
  // number.
  BareServer(ChildProcess process, std::string name)
      : process_(std::move(process)), name_(std::move(name)) {}
  ChildProcess process_;
  std::string name_;
};

// Reads the root window's _NET_ACTIVE_WINDOW and treats a missing or None value as no active
// window.
inline std::optional<Window> active_window(Display* d) {
  auto value =
      platform::x11::read_cardinal(d, DefaultRootWindow(d), intern(d, "_NET_ACTIVE_WINDOW"));
  if (!value || *value == None) return std::nullopt;
  return static_cast<Window>(*value);
}

// A window on a connection of its own, optionally with WM_CLASS (instance
// "test", the given class) and a child window covering it.
class TestWindow {
 public:
  // WM_CLASS is stored as two NUL-terminated strings, instance first; the class "Editor" gives
  // "test\0Editor\0", 12 bytes. The child covers the whole 300 by 200 area. The window is synced
  // and waited on until viewable, so it exists on the server before the constructor returns.
  explicit TestWindow(std::optional<std::string> wm_class, const std::string& display_name = {})
      : display_(connect(display_name)) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, 0, 0xffffff);
    if (wm_class) {
      std::string both = std::string("test") + '\0' + *wm_class + '\0';
      XChangeProperty(d, window_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(both.data()),
                      static_cast<int>(both.size()));
    }
    child_ = XCreateSimpleWindow(d, window_, 0, 0, 300, 200, 0, 0, 0xeeeeee);
    XSelectInput(d, window_, StructureNotifyMask);
    XMapWindow(d, child_);
    XMapWindow(d, window_);
    XSync(d, False);
    wait_viewable();
  }
  // The display_ check skips cleanup when the connection failed; children go with the destroyed
  // window.
  ~TestWindow() {
    if (display_) {
      XDestroyWindow(display_.get(), window_);
      XSync(display_.get(), False);
    }
  }
  // Copies are forbidden because each window must be destroyed exactly once, by the one object
  // that made it.
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  Window id() const { return window_; }
  Window child() const { return child_; }
  Display* display() const { return display_.get(); }

  // Asks the window manager to activate this window and waits until it is.
  bool activate() {
    Display* d = display_.get();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window_;
    message.xclient.message_type = intern(d, "_NET_ACTIVE_WINDOW");
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(d, False);
    return eventually([&] { return active_window(d) == window_; });
  }

 private:
  // IsViewable requires the window and all of its ancestors to be mapped. The result of eventually
  // is ignored, so the constructor returns after the limit even if the window never becomes
  // viewable.
  void wait_viewable() {
    eventually([&] {
      XWindowAttributes attributes;
      return XGetWindowAttributes(display_.get(), window_, &attributes) &&
             attributes.map_state == IsViewable;
    });
  }

  DisplayPtr display_;
  Window window_ = None;
  Window child_ = None;
};

// Sends selection requests by hand and looks at the raw answers.
class RawRequestor {
 public:
  // An unmapped 1x1 window serves as the requestor; PropertyChangeMask lets this connection see
  // changes to the properties that owners write on it.
  RawRequestor() : display_(connect()) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
  }
  Display* display() const { return display_.get(); }
  Window window() const { return window_; }
  Atom atom(const char* name) const { return intern(display_.get(), name); }

  // The property named by the owner's answer (None when it refused); nullopt
  // when no answer came.
  std::optional<Atom> request(Atom target, Atom property, std::chrono::milliseconds wait = 2s) {
    Display* d = display_.get();
    XConvertSelection(d, atom("CLIPBOARD"), target, property, window_, CurrentTime);
    const auto deadline = platform::x11::Clock::now() + wait;
    while (auto event = platform::x11::next_event(d, deadline)) {
      if (event->type == SelectionNotify && event->xselection.target == target)
        return event->xselection.property;
    }
    return std::nullopt;
  }

  std::optional<platform::x11::Property> take(Atom property) {
    return platform::x11::read_property(display_.get(), window_, property, true);
  }

 private:
  DisplayPtr display_;
  Window window_ = None;
};

// Pieces of the test's own clipboard owners: a window that owns CLIPBOARD, the
// answer to a request, and the offered targets TARGETS and UTF8_STRING.
inline Window own_clipboard(Display* d) {
  // The sync ensures the server has recorded the ownership before the caller goes on to request or
  // query it.
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, intern(d, "CLIPBOARD"), window, CurrentTime);
  XSync(d, False);
  return window;
}

// Echoes the request's requestor, selection, target and time; a property of None is the refusal.
// XFlush is needed because the serving thread may next block in wait_readable with the answer
// still buffered.
inline void notify(Display* d, const XSelectionRequestEvent& request, Atom property) {
  XEvent answer{};
  answer.xselection.type = SelectionNotify;
  answer.xselection.requestor = request.requestor;
  answer.xselection.selection = request.selection;
  answer.xselection.target = request.target;
  answer.xselection.property = property;
  answer.xselection.time = request.time;
  XSendEvent(d, request.requestor, False, NoEventMask, &answer);
  XFlush(d);
}

// Format-32 data is passed to Xlib as longs, so the two atoms are stored as long even on 64-bit
// systems.
inline void offer_utf8_string(Display* d, const XSelectionRequestEvent& request) {
  long offered[] = {static_cast<long>(intern(d, "TARGETS")),
                    static_cast<long>(intern(d, "UTF8_STRING"))};
  XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(offered), 2);
  notify(d, request, request.property);
}

// Owns CLIPBOARD and offers UTF8_STRING; the n-th request for it is answered
// with answers[n].second after answers[n].first.
class ScriptedOwner {
 public:
  using Answer = std::pair<std::chrono::milliseconds, std::string>;

  // The display and ownership are set up before the thread starts, so serve never sees them
  // half-initialised.
  explicit ScriptedOwner(std::vector<Answer> answers) : answers_(std::move(answers)) {
    display_ = connect();
    window_ = own_clipboard(display_.get());
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ alone is not enough, because the thread may be blocked in wait_readable; wake_ breaks
  // that wait, and join runs before any member is destroyed.
  ~ScriptedOwner() {
    stop_ = true;
    wake_.wake();
    thread_.join();
  }

 private:
  // The request is copied by value because the XEvent it came from is reused for the next event.
  struct Pending {
    platform::x11::Clock::time_point due;
    XSelectionRequestEvent request;
    std::string text;
  };

  // Queued events are drained with XPending first, because events Xlib has already read do not
  // make the socket readable again. With answers {{0ms,"a"},{500ms,"b"}}, the first UTF8_STRING
  // request is answered on the next pass, the second after 500 ms, and a third is refused. A later
  // request with a shorter delay is answered before an earlier one with a longer delay.
  void serve() {
    Display* d = display_.get();
    const Atom targets = intern(d, "TARGETS");
    const Atom utf8 = intern(d, "UTF8_STRING");
    std::vector<Pending> pending;
    std::size_t next_answer = 0;
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionRequest) continue;
        const auto& request = event.xselectionrequest;
        if (request.target == targets) {
          offer_utf8_string(d, request);
        } else if (request.target == utf8 && next_answer < answers_.size()) {
          const auto& [delay, text] = answers_[next_answer++];
          pending.push_back({platform::x11::Clock::now() + delay, request, text});
        } else {
          notify(d, request, None);
        }
      }
      // Sends every due answer and keeps the earliest remaining due time; next stays empty when
      // nothing is pending.
      const auto now = platform::x11::Clock::now();
      std::optional<platform::x11::Clock::time_point> next;
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->due <= now) {
          XChangeProperty(d, it->request.requestor, it->request.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(it->text.data()),
                          static_cast<int>(it->text.size()));
          notify(d, it->request, it->request.property);
          it = pending.erase(it);
        } else {
          if (!next || it->due < *next) next = it->due;
          ++it;
        }
      }
      platform::x11::wait_readable(d, next, wake_.fd());
      wake_.drain();
    }
  }

  std::vector<Answer> answers_;
  DisplayPtr display_;
  Window window_ = None;
  // Atomic because the destructor writes it from another thread while serve reads it.
  std::atomic<bool> stop_{false};
  platform::x11::WakeFd wake_;
  std::thread thread_;
};

// Owns CLIPBOARD and offers UTF8_STRING as `chunks` chunks of `chunk_bytes`
// bytes ("x"), each written `interval` after the requestor took the one before;
// or, not incremental, all at once in one property.
class FloodingOwner {
 public:
  // With {1024, 50ms, 3}, each chunk of 1024 bytes goes out 50 ms after the requestor deletes the
  // previous property. After the third chunk a zero-length write ends the transfer, so there are
  // four writes in all. With incremental false, 3072 bytes are sent in one property.
  struct Plan {
    std::size_t chunk_bytes;
    std::chrono::milliseconds interval;
    int chunks;
    bool incremental = true;
  };

  // plan_ and the ownership are in place before the thread that reads them starts.
  explicit FloodingOwner(Plan plan) : plan_(plan), display_(connect()) {
    window_ = own_clipboard(display_.get());
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodingOwner() {
    stop_ = true;
    wake_.wake();
    thread_.join();
  }

 private:
  // Only one transfer is tracked at a time; a new UTF8_STRING request replaces the current one.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    int sent = 0;
    std::optional<platform::x11::Clock::time_point> due;
  };

  // A PropertyDelete on the transfer's property means the requestor took the INCR header or the
  // last chunk, so the next chunk is scheduled one interval later.
  void serve() {
    Display* d = display_.get();
    const Atom targets = intern(d, "TARGETS");
    const Atom utf8 = intern(d, "UTF8_STRING");
    const Atom incr = intern(d, "INCR");
    const std::string chunk(plan_.chunk_bytes, 'x');
    Transfer transfer;
    bool transferring = false;
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && transferring &&
            event.xproperty.window == transfer.requestor &&
            event.xproperty.atom == transfer.property && event.xproperty.state == PropertyDelete) {
          transfer.due = platform::x11::Clock::now() + plan_.interval;
        }
        if (event.type != SelectionRequest) continue;
        const auto& request = event.xselectionrequest;
        if (request.target == targets) {
          offer_utf8_string(d, request);
          continue;
        }
        if (request.target == utf8 && !plan_.incremental) {
          // The whole text is chunks times chunk_bytes bytes of 'x', written in a single property.
          const std::string all(plan_.chunk_bytes * static_cast<std::size_t>(plan_.chunks), 'x');
          XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(all.data()),
                          static_cast<int>(all.size()));
        } else if (request.target == utf8) {
          // Selecting PropertyChangeMask on the requestor's window is what delivers the
          // PropertyDelete events that pace the chunks.
          XSelectInput(d, request.requestor, PropertyChangeMask);
          long size = static_cast<long>(plan_.chunk_bytes);
          XChangeProperty(d, request.requestor, request.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          // sent starts at 0 and due stays empty until the requestor deletes the INCR property.
          transfer = Transfer{request.requestor, request.property};
          transferring = true;
        } else {
          notify(d, request, None);
          continue;
        }
        // Both UTF8_STRING branches are answered with the request's own property.
        notify(d, request, request.property);
      }
      if (transferring && transfer.due && *transfer.due <= platform::x11::Clock::now()) {
        // Once sent equals chunks, the zero-length write marks the end of an INCR transfer and
        // transferring turns false.
        const bool last = transfer.sent == plan_.chunks;
        XChangeProperty(d, transfer.requestor, transfer.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(chunk.data()),
                        last ? 0 : static_cast<int>(chunk.size()));
        XFlush(d);
        ++transfer.sent;
        // Clearing due makes the next chunk wait for another delete instead of following on a
        // timer.
        transfer.due.reset();
        transferring = !last;
      }
      std::optional<platform::x11::Clock::time_point> next;
      // next is empty when no transfer runs or when the transfer waits for a delete, so the thread
      // then waits only for X events or the wake descriptor.
      if (transferring) next = transfer.due;
      platform::x11::wait_readable(d, next, wake_.fd());
      wake_.drain();
    }
  }

  Plan plan_;
  DisplayPtr display_;
  Window window_ = None;
  std::atomic<bool> stop_{false};
  platform::x11::WakeFd wake_;
  std::thread thread_;
};

}  // namespace x11_test
