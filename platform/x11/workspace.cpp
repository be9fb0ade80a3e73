// The frontmost application and focus hand-back through EWMH, with the
// focus-window fallbacks for a desktop without a window manager.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "platform/x11/x11_services.hpp"
#include "platform/x11/xlib.hpp"

namespace platform::x11 {
namespace {

const logging::Target log{"tavrin_app::workspace"};

// Matched against a window's WM_CLASS class, so our windows are recognised even without a matching
// _NET_WM_PID; own_app_name answers it too.
constexpr const char* own_name = "Tavrin";
// How many formerly active windows are remembered for the hand-back.
constexpr std::size_t history_size = 32;
// Window trees are shallow; this only guards against a broken server.
constexpr int max_depth = 64;

// Atoms belong to one server connection, so X11Workspace builds a fresh set whenever it
// reconnects.
struct Atoms {
  Atom wm_class, supporting_wm_check, active_window, client_list, client_list_stacking, wm_pid,
      window_type, type_dock, type_desktop, wm_state, state_hidden;

  explicit Atoms(Display* d)
      : wm_class(intern(d, "WM_CLASS")),
        supporting_wm_check(intern(d, "_NET_SUPPORTING_WM_CHECK")),
        active_window(intern(d, "_NET_ACTIVE_WINDOW")),
        client_list(intern(d, "_NET_CLIENT_LIST")),
        client_list_stacking(intern(d, "_NET_CLIENT_LIST_STACKING")),
        wm_pid(intern(d, "_NET_WM_PID")),
        window_type(intern(d, "_NET_WM_WINDOW_TYPE")),
        type_dock(intern(d, "_NET_WM_WINDOW_TYPE_DOCK")),
        type_desktop(intern(d, "_NET_WM_WINDOW_TYPE_DESKTOP")),
        wm_state(intern(d, "_NET_WM_STATE")),
        state_hidden(intern(d, "_NET_WM_STATE_HIDDEN")) {}
};

// The class (second string) of a window's WM_CLASS.
std::optional<std::string> wm_class_name(Display* d, const Atoms& atoms, Window w) {
  auto value = read_property(d, w, atoms.wm_class, false);
  if (!value || value->format != 8) return std::nullopt;
  std::string_view both(reinterpret_cast<const char*>(value->bytes.data()), value->bytes.size());
  // WM_CLASS is the instance, a NUL, the class, a NUL. For example "xterm\0XTerm\0" splits at 5,
  // leaving "XTerm\0", and the name is "XTerm".
  auto first_end = both.find('\0');
  if (first_end == std::string_view::npos) return std::nullopt;
  auto rest = both.substr(first_end + 1);
  // When the class lacks its terminating NUL, find gives npos and substr takes all of rest.
  auto name = rest.substr(0, rest.find('\0'));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The class of the window or of its nearest ancestor that has one, so a focused toolkit child
// still names its application. The walk stops at None, at the root, after max_depth levels, or
// when the tree query fails.
std::optional<std::string> class_walking_up(Display* d, const Atoms& atoms, Window w) {
  const Window root = DefaultRootWindow(d);
  for (int depth = 0; depth < max_depth && w != None && w != root; ++depth) {
    if (auto name = wm_class_name(d, atoms, w)) return name;
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root_return, &parent, &children, &count)) return std::nullopt;
    // XQueryTree allocates the child list even though only the parent is wanted, so the list is
    // freed.
    if (children != nullptr) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

// The window manager's check window, when it is alive and points at itself.
bool live_window_manager(Display* d, const Atoms& atoms) {
  // EWMH check: the root's property names a window whose own property names itself. A value left
  // behind by a manager that exited fails the second read or points elsewhere.
  auto check = read_cardinal(d, DefaultRootWindow(d), atoms.supporting_wm_check);
  if (!check || *check == None) return false;
  auto again = read_cardinal(d, *check, atoms.supporting_wm_check);
  return again && *again == *check;
}

std::optional<Window> active_window(Display* d, const Atoms& atoms) {
  auto active = read_cardinal(d, DefaultRootWindow(d), atoms.active_window);
  if (!active || *active == None) return std::nullopt;
  return static_cast<Window>(*active);
}

// Descends from the root through the child that holds the pointer until XQueryPointer reports no
// child, giving the innermost window under the pointer.
Window deepest_under_pointer(Display* d) {
  Window w = DefaultRootWindow(d);
  for (int depth = 0; depth < max_depth; ++depth) {
    Window root_return = None;
    Window child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, w, &root_return, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
      break;
    w = child;
  }
  return w;
}

// Ours when _NET_WM_PID equals this process's pid, or when the window or an ancestor carries
// own_name as its WM_CLASS class, which covers windows without a pid property.
bool is_own_window(Display* d, const Atoms& atoms, Window w) {
  if (auto pid = read_cardinal(d, w, atoms.wm_pid);
      pid && *pid == static_cast<unsigned long>(getpid()))
    return true;
  return class_walking_up(d, atoms, w) == own_name;
}

// The manager's client list can lag behind a window that was just destroyed.
bool window_alive(Display* d, Window w) {
  // Zero for a destroyed window; the process-wide handler in xlib.cpp drops the resulting error on
  // our connections instead of exiting.
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) != 0;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Whether a format-32 atom list such as _NET_WM_WINDOW_TYPE or _NET_WM_STATE holds `wanted`; a
// missing property counts as not holding it.
bool has_atom(Display* d, Window w, Atom property, Atom wanted) {
  auto value = read_property(d, w, property, false);
  return value && value->format == 32 &&
         std::ranges::find(value->items, wanted) != value->items.end();
}

std::vector<Window> window_list(Display* d, Atom property) {
  auto value = read_property(d, DefaultRootWindow(d), property, false);
  if (!value || value->format != 32) return {};
  return {value->items.begin(), value->items.end()};
}

// Follows _NET_ACTIVE_WINDOW on a connection and thread of its own and
// remembers the windows that were active, most recent first, ours left out.
class ActiveHistory {
 public:
  // nullptr when no connection opens; the workspace then works without a history.
  static std::unique_ptr<ActiveHistory> start(const std::string& display_name) {
    auto display = open_display(display_name);
    if (!display) return nullptr;
    Display* d = display->get();
    // Root property changes bring the PropertyNotify that announces a new active window. XSync
    // puts the selection in place before the constructor's first read, so no change slips between
    // them.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XSync(d, False);
    return std::unique_ptr<ActiveHistory>(new ActiveHistory(std::move(*display)));
  }

  // Stop order matters: the flag is set, the wake pulls the thread out of poll, then join, all
  // before display_ and wake_ are destroyed.
  ~ActiveHistory() {
    stopping_ = true;
    wake_.wake();
    thread_.join();
  }

  // A copy taken under the lock, so the caller can check windows against the server without
  // holding the watcher back.
  std::vector<Window> windows() {
    std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
  }

 private:
  // atoms_ is built from display_, which must stay declared before it. The first note runs before
  // the thread exists, so the window active at start-up is already remembered.
  explicit ActiveHistory(DisplayPtr display)
      : display_(std::move(display)), atoms_(display_.get()) {
    note_active();
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "active-watch");
      // Without the history the hand-back falls back to the stacking order.
      try {
        watch();
      } catch (const std::exception& e) {
        log.error(fmt::format("active window watch failed: {}", e.what()));
      }
    });
  }

  // Moves the active window to the front, erasing any earlier entry so each window appears once,
  // and drops the oldest beyond history_size. An unset or own active window leaves the history
  // unchanged.
  void note_active() {
    Display* d = display_.get();
    auto active = active_window(d, atoms_);
    if (!active || is_own_window(d, atoms_, *active)) return;
    std::lock_guard lock(mutex_);
    std::erase(history_, *active);
    history_.push_front(*active);
    if (history_.size() > history_size) history_.pop_back();
  }

  // Drains every queued event, reads the active window once however many changes came in, then
  // sleeps until the socket or the wake fd is readable. Ends on stop or on a lost connection.
  void watch() {
    Display* d = display_.get();
    while (!stopping_ && !connection_lost(d)) {
      bool changed = false;
      while (!connection_lost(d) && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == atoms_.active_window)
          changed = true;
      }
      if (changed) note_active();
      wait_readable(d, std::nullopt, wake_.fd());
    }
  }

  DisplayPtr display_;
  Atoms atoms_;
  std::mutex mutex_;
  std::deque<Window> history_;
  std::atomic<bool> stopping_{false};
  WakeFd wake_;
  std::thread thread_;
};

// Answers the frontmost application and hands focus back through a connection opened on first use
// and reopened after loss; mutex_ serialises callers on that connection.
class X11Workspace : public Workspace {
 public:
  X11Workspace(Mode mode, std::string display_name) : display_name_(std::move(display_name)) {
    // Only the desktop application starts the watcher thread; ShortLived mode must stay
    // single-threaded for keep_serving_after_exit to fork.
    if (mode == Mode::LongLived) history_ = ActiveHistory::start(display_name_);
  }

  std::optional<std::string> frontmost_app_name() override {
    std::lock_guard lock(mutex_);
    Display* d = query_display();
    if (d == nullptr) return std::nullopt;
    const Atoms& atoms = *atoms_;
    // With a live manager its active window decides; without one, the input focus is tried, then
    // the window under the pointer.
    if (live_window_manager(d, atoms)) {
      auto active = active_window(d, atoms);
      // A manager left with nothing to focus may keep naming a window that was
      // hidden: nothing is in front then.
      if (!active || !viewable(d, *active)) return std::nullopt;
      return class_walking_up(d, atoms, *active);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // PointerRoot or the root as focus names no application, and neither does a focus tree without
    // WM_CLASS: both fall through to the pointer.
    if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(d)) {
      if (auto name = class_walking_up(d, atoms, focus)) return name;
    }
    return class_walking_up(d, atoms, deepest_under_pointer(d));
  }

  std::optional<std::string> own_app_name() override { return std::string(own_name); }

  // Gives focus away only while one of our windows is active, asking the manager to activate the
  // best other window.
  void deactivate_self() override {
    std::lock_guard lock(mutex_);
    Display* d = query_display();
    if (d == nullptr) return;
    const Atoms& atoms = *atoms_;
    // Without a window manager nobody keeps track of what was active before.
    if (!live_window_manager(d, atoms)) return;
    auto active = active_window(d, atoms);
    if (!active || !is_own_window(d, atoms, *active)) return;
    auto target = window_to_activate(d, atoms);
    if (!target) return;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = *target;
    message.xclient.message_type = atoms.active_window;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // source indication: a pager, which the manager obeys
    message.xclient.data.l[1] = CurrentTime;
    // EWMH puts the requester's currently active window here, which is our own.
    message.xclient.data.l[2] = static_cast<long>(*active);
    // EWMH client messages go to the root with these masks so the manager, which redirects
    // substructure, receives them; XSync pushes the request out before the lock is released.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(d, False);
  }

 private:
  // A lost connection is dropped with its atoms and a new one opened; nullptr when no server
  // answers, which callers treat as no answer.
  Display* query_display() {
    if (display_ && connection_lost(display_.get())) {
      atoms_.reset();
      display_.reset();
    }
    if (!display_) {
      auto opened = open_display(display_name_);
      if (!opened) return nullptr;
      display_ = std::move(*opened);
      atoms_.emplace(display_.get());
    }
    return display_.get();
  }

  // The history comes first: a remembered window qualifies while it is still a managed client,
  // still exists and is not ours. Without a history, or when none qualifies, the stacking order is
  // used.
  std::optional<Window> window_to_activate(Display* d, const Atoms& atoms) {
    const auto clients = window_list(d, atoms.client_list);
    if (history_) {
      for (Window w : history_->windows()) {
        if (std::ranges::find(clients, w) != clients.end() && window_alive(d, w) &&
            !is_own_window(d, atoms, w))
          return w;
      }
    }
    // Nothing remembered: the topmost ordinary window that is not ours.
    auto stacking = window_list(d, atoms.client_list_stacking);
    // _NET_CLIENT_LIST_STACKING runs bottom to top, so the reverse walk meets the topmost window
    // first. Docks, the desktop and hidden windows are skipped.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      Window w = *it;
      if (is_own_window(d, atoms, w)) continue;
      if (has_atom(d, w, atoms.window_type, atoms.type_dock) ||
          has_atom(d, w, atoms.window_type, atoms.type_desktop) ||
          has_atom(d, w, atoms.wm_state, atoms.state_hidden)) {
        continue;
      }
      return w;
    }
    return std::nullopt;
  }

  const std::string display_name_;
  std::mutex mutex_;
  DisplayPtr display_;
  // Set whenever display_ is, since its atoms belong to that connection.
  std::optional<Atoms> atoms_;
  // Null in ShortLived mode or when the watcher's connection could not open.
  std::unique_ptr<ActiveHistory> history_;
};

}  // namespace

std::shared_ptr<Workspace> make_workspace(Mode mode, const std::string& display_name) {
  return std::make_shared<X11Workspace>(mode, display_name);
}

}  // namespace platform::x11
