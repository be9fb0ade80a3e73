#pragma once
// Finds a window of the desktop application by its title, as the session
// tests and benches look for them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>

namespace tavrin_test {

namespace detail {

inline std::optional<Window> find_tavrin_window_in(Display* d, Window parent,
                                                   const std::string& title) {
  Window root, up, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = n; i-- > 0 && !found;) {  // topmost first
    XClassHint hint{};
    char* name = nullptr;
    if (XGetClassHint(d, children[i], &hint)) {
      if (hint.res_class && std::string(hint.res_class) == "Tavrin" &&
          XFetchName(d, children[i], &name) && name && title == name)
        found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (name) XFree(name);
    if (!found) found = find_tavrin_window_in(d, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace detail

// The window of class "Tavrin" titled `title`, mapped or not; the topmost
// when several are. The server is held still during the walk: a window that
// the window manager reparents (on every map and unmap) would otherwise be
// missed by a walk that passes its old parent after the move and its new one
// before it.
inline std::optional<Window> find_tavrin_window(Display* d, const std::string& title) {
  XGrabServer(d);
  auto found = detail::find_tavrin_window_in(d, DefaultRootWindow(d), title);
  XUngrabServer(d);
  XFlush(d);
  return found;
}

}  // namespace tavrin_test
