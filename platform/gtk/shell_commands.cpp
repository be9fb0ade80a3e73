// The shell's own commands for the pages ("shell:..."): the page's window,
// the app version, the opener, the updater, the save dialog and process control.
#include <fmt/format.h>

#include "platform/gtk/shell_app.hpp"

#ifndef TAVRIN_VERSION
#define TAVRIN_VERSION "0.0.0"
#endif

namespace platform::gtk {
namespace {

// Edges named as compass points, as the page's resize handles send them.
std::optional<GdkWindowEdge> resize_edge(std::string_view name) {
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

}  // namespace

bool ShellApp::shell_command(GtkWin& window, const std::string& cmd, const nlohmann::json& args,
                             const Responder& responder) {
  auto number = [&](const char* key) -> std::optional<double> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
    return args[key].get<double>();
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto answer = [&](const std::expected<void, std::string>& r) {
    if (r)
      responder.resolve(nullptr);
    else
      responder.reject(r.error());
  };
  if (cmd == "shell:window_hide") {
    answer(window.hide());
  } else if (cmd == "shell:window_minimize") {
    answer(window.minimize());
  } else if (cmd == "shell:window_toggle_maximize") {
    if (gtk_window_is_maximized(window.gtk_window()))
      gtk_window_unmaximize(window.gtk_window());
    else
      gtk_window_maximize(window.gtk_window());
    responder.resolve(nullptr);
  } else if (cmd == "shell:window_is_maximized") {
    responder.resolve(static_cast<bool>(gtk_window_is_maximized(window.gtk_window())));
  } else if (cmd == "shell:window_close") {
    // The same road as the window manager's close control: the window-event
    // handler decides (for `main`: save the position, hide).
    gtk_window_close(window.gtk_window());
    responder.resolve(nullptr);
  } else if (cmd == "shell:window_start_drag") {
    window.start_drag();
    responder.resolve(nullptr);
  } else if (cmd == "shell:window_start_resize") {
    auto edge = resize_edge(text("edge").value_or(""));
    if (!edge) return responder.reject("shell:window_start_resize needs an edge"), true;
    window.start_resize(*edge);
    responder.resolve(nullptr);
  } else if (cmd == "shell:window_set_size") {
    auto w = number("width"), h = number("height");
    if (!w || !h) return responder.reject("shell:window_set_size needs width and height"), true;
    answer(window.set_size(*w, *h));
  } else if (cmd == "shell:keyboard_grab") {
    // While a page records a hotkey, every key press must reach it: an active
    // grab of the keyboard keeps the application's own global hotkeys (passive
    // grabs, which X activates only while nobody holds the keyboard) from
    // firing. X ends the grab by itself when the window is hidden.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (!args.is_object() || !args.contains("grab") || !args["grab"].is_boolean())
      return responder.reject("shell:keyboard_grab needs grab"), true;
    if (!args["grab"].get<bool>()) {
      gdk_seat_ungrab(seat);
      return responder.resolve(nullptr), true;
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    if (!surface || !gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())))
      return responder.reject("the window is not shown"), true;
    const GdkGrabStatus status = gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE,
                                               nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS) return responder.reject("the keyboard is held elsewhere"), true;
    responder.resolve(nullptr);
  } else if (cmd == "shell:scale_factor") {
    auto factor = window.scale_factor();
    if (!factor) return responder.reject(factor.error()), true;
    responder.resolve(*factor);
  } else if (cmd == "shell:app_version") {
    responder.resolve(TAVRIN_VERSION);
  } else if (cmd == "shell:open_url") {
    auto url = text("url");
    if (!url) return responder.reject("shell:open_url needs url"), true;
    if (!opener_) return responder.reject("the URL opener is not available"), true;
    answer(opener_->open_url(*url));
  } else if (cmd == "shell:about_links") {
    responder.resolve({{"terms", options_.terms_url},
                       {"privacy", options_.privacy_url},
                       {"supportEmail", options_.support_email}});
  } else if (cmd == "shell:updater_check") {
    updater_check(responder);
  } else if (cmd == "shell:updater_download_and_install") {
    updater_download(find(window.label()), responder);
  } else if (cmd == "shell:save_dialog") {
    if (!dialogs_) return responder.reject("dialogs are not available"), true;
    SaveDialogOptions options;
    options.title = text("title").value_or("");
    options.default_path = text("defaultPath").value_or("");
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
    dialogs_->save_file(options, [responder](std::optional<std::filesystem::path> chosen) {
      if (chosen)
        responder.resolve(chosen->string());
      else
        responder.resolve(nullptr);
    });
  } else if (cmd == "shell:exit" && process_control_) {
    const auto code = number("code").value_or(0);
    exit(static_cast<int>(code));
  } else if (cmd == "shell:restart" && process_control_) {
    restart();
  } else {
    return false;
  }
  return true;
}

}  // namespace platform::gtk
