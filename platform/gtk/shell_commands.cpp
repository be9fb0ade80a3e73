// The shell's own commands for the pages: the page's window, the app version,
// the opener, the updater, the save dialog and process control.
#include "platform/gtk/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/shell_app.hpp"

#ifndef TAVRIN_VERSION
// Builds that do not define the version report "0.0.0" to the page through shell:app_version.
#define TAVRIN_VERSION "0.0.0"
#endif

namespace platform::gtk {
namespace {

// Yields nothing unless args is an object holding `key` with a JSON number, so a string such as
// "300" is refused rather than parsed; integer values come back as doubles.
std::optional<double> number(const ShellCall& call, const char* key) {
  const auto& args = call.args;
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  return args[key].get<double>();
}

// Same checks as `number`, for a JSON string: a number or a missing key yields nothing, and
// callers pick their own default.
std::optional<std::string> text(const ShellCall& call, const char* key) {
  const auto& args = call.args;
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

// Turns a shell result into the page's answer: success resolves with null, failure rejects with
// the error text.
void answer(const ShellCall& call, const std::expected<void, std::string>& done) {
  if (done)
    call.responder.resolve(nullptr);
  else
    call.responder.reject(done.error());
}

// Edges named as compass points, as the page's resize handles send them.
std::optional<GdkWindowEdge> resize_edge(std::string_view name) {
  // Names must match exactly, so "N", "north" or "" find no edge and the caller rejects the call;
  // "se" yields GDK_WINDOW_EDGE_SOUTH_EAST.
  static constexpr std::array<std::pair<std::string_view, GdkWindowEdge>, 8> kEdges{{
      {"n", GDK_WINDOW_EDGE_NORTH},
      {"s", GDK_WINDOW_EDGE_SOUTH},
      {"e", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},
      {"ne", GDK_WINDOW_EDGE_NORTH_EAST},
      {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
  }};
  for (const auto& [n, edge] : kEdges)
    if (n == name) return edge;
  return std::nullopt;
}

// Flips whatever the state is when the call arrives and resolves with null, not with the new
// state; the page asks shell:window_is_maximized to learn it.
void toggle_maximize(const ShellCall& call) {
  GtkWindow* window = call.window.gtk_window();
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
  call.responder.resolve(nullptr);
}

void close_window(const ShellCall& call) {
  // The same road as the window manager's close control: the window-event
  // handler decides (for `main`: save the position, hide).
  gtk_window_close(call.window.gtk_window());
  call.responder.resolve(nullptr);
}

void start_resize(const ShellCall& call) {
  // A missing or non-string edge becomes "", which matches no entry and so takes the rejection
  // below.
  auto edge = resize_edge(text(call, "edge").value_or(""));
  if (!edge) return call.responder.reject("shell:window_start_resize needs an edge");
  call.window.start_resize(*edge);
  call.responder.resolve(nullptr);
}

void set_size(const ShellCall& call) {
  // Both sizes are needed and are passed on as doubles, unchanged; a call with only width is
  // rejected before the window is touched.
  auto w = number(call, "width"), h = number(call, "height");
  if (!w || !h) return call.responder.reject("shell:window_set_size needs width and height");
  answer(call, call.window.set_size(*w, *h));
}

// While a page records a hotkey, every key press must reach it: an active
// grab of the keyboard keeps the application's own global hotkeys (passive
// grabs, which X activates only while nobody holds the keyboard) from
// firing. X ends the grab by itself when the window is hidden.
void keyboard_grab(const ShellCall& call) {
  const auto& args = call.args;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // Only a JSON boolean counts: 1 or "true" is rejected.
  if (!args.is_object() || !args.contains("grab") || !args["grab"].is_boolean())
    return call.responder.reject("shell:keyboard_grab needs grab");
  // Releasing acts on the whole default seat, whichever window took the grab, and resolves even
  // when no grab was held.
  if (!args["grab"].get<bool>()) {
    gdk_seat_ungrab(seat);
    return call.responder.resolve(nullptr);
  }
  GtkWidget* widget = GTK_WIDGET(call.window.gtk_window());
  GdkWindow* surface = gtk_widget_get_window(widget);
  // A widget has a GdkWindow only once realized, and a hidden window cannot take the keyboard, so
  // both cases are refused before grabbing.
  if (!surface || !gtk_widget_get_visible(widget))
    return call.responder.reject("the window is not shown");
  // owner_events TRUE keeps key events for this application's own windows going to them as usual
  // while the rest of the desktop loses the keyboard.
  const GdkGrabStatus status = gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE,
                                             nullptr, nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) return call.responder.reject("the keyboard is held elsewhere");
  call.responder.resolve(nullptr);
}

void scale_factor(const ShellCall& call) {
  auto factor = call.window.scale_factor();
  if (!factor) return call.responder.reject(factor.error());
  call.responder.resolve(*factor);
}

void open_url(const ShellCall& call) {
  auto url = text(call, "url");
  if (!url) return call.responder.reject("shell:open_url needs url");
  // opener() is null when the shell has no opener service; the call is then rejected instead of
  // dereferenced.
  Opener* opener = call.app.opener();
  if (!opener) return call.responder.reject("the URL opener is not available");
  answer(call, opener->open_url(*url));
}

void about_links(const ShellCall& call) {
  const ShellOptions& options = call.app.options();
  // The three values come straight from ShellOptions and are sent as they are, empty strings
  // included.
  call.responder.resolve({{"terms", options.terms_url},
                          {"privacy", options.privacy_url},
                          {"supportEmail", options.support_email}});
}

void save_dialog(const ShellCall& call) {
  Dialogs* dialogs = call.app.dialogs();
  if (!dialogs) return call.responder.reject("dialogs are not available");
  const auto& args = call.args;
  SaveDialogOptions options;
  // Title and default path fall back to empty; the owner is the calling window's label, which the
  // dialog looks up again to find its parent.
  options.title = text(call, "title").value_or("");
  options.default_path = text(call, "defaultPath").value_or("");
  options.owner = call.window.label();
  // A filter without a string name keeps an empty name, and non-string extensions are skipped, so
  // ["txt", 3] gives one pattern.
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      SaveDialogOptions::Filter filter;
      if (f.contains("name") && f["name"].is_string()) filter.name = f["name"];
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) filter.extensions.push_back(e);
      options.filters.push_back(std::move(filter));
    }
  }
  // The answer comes when the user closes the dialog, after this function has returned, so the
  // callback keeps its own copy of the responder; cancelling resolves with null, not a rejection.
  dialogs->save_file(options,
                     [responder = call.responder](std::optional<std::filesystem::path> chosen) {
                       if (chosen)
                         responder.resolve(chosen->string());
                       else
                         responder.resolve(nullptr);
                     });
}

// Lookup is by exact name. The third field marks exit and restart as process control. exit takes
// `code` truncated to int, so 2.7 exits with 2 and a missing code with 0. The download gets the
// window's shared pointer from find, since it outlives this call.
constexpr auto kShellCommands = std::to_array<ShellCommand>({
    {"shell:window_hide", [](const ShellCall& c) { answer(c, c.window.hide()); }},
    {"shell:window_minimize", [](const ShellCall& c) { answer(c, c.window.minimize()); }},
    {"shell:window_toggle_maximize", toggle_maximize},
    {"shell:window_is_maximized",
     [](const ShellCall& c) {
       // gtk_window_is_maximized returns a gboolean; the cast makes the page receive true or false
       // instead of 1 or 0.
       c.responder.resolve(static_cast<bool>(gtk_window_is_maximized(c.window.gtk_window())));
     }},
    {"shell:window_close", close_window},
    {"shell:window_start_drag",
     [](const ShellCall& c) {
       // The drag is handed to the window manager, so the call resolves at once, not when the drag
       // ends.
       c.window.start_drag();
       c.responder.resolve(nullptr);
     }},
    {"shell:window_start_resize", start_resize},
    {"shell:window_set_size", set_size},
    {"shell:keyboard_grab", keyboard_grab},
    {"shell:scale_factor", scale_factor},
    {"shell:app_version", [](const ShellCall& c) { c.responder.resolve(TAVRIN_VERSION); }},
    {"shell:open_url", open_url},
    {"shell:about_links", about_links},
    {"shell:updates_configured",
     [](const ShellCall& c) { c.responder.resolve(c.app.options().update_source.configured()); }},
    {"shell:updater_check", [](const ShellCall& c) { c.app.updater_check(c.responder); }},
    {"shell:updater_download_and_install",
     [](const ShellCall& c) { c.app.updater_download(c.app.find(c.window.label()), c.responder); }},
    {"shell:save_dialog", save_dialog},
    {"shell:exit",
     [](const ShellCall& c) { c.app.exit(static_cast<int>(number(c, "code").value_or(0))); }, true},
    {"shell:restart", [](const ShellCall& c) { c.app.restart(); }, true},
});

}  // namespace

// Unknown names give nullptr; a found pointer refers into the static table and stays valid for the
// whole run.
const ShellCommand* find_shell_command(std::string_view name) {
  auto it = std::ranges::find(kShellCommands, name, &ShellCommand::name);
  return it == kShellCommands.end() ? nullptr : &*it;
}

}  // namespace platform::gtk
