// The pages' side of the shell: the two URL schemes, the navigation rules and
// the bridge that carries page calls to the shell or the core's dispatcher.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "kit/shared_kit/json_text.hpp"
#include "kit/shared_kit/logging.hpp"
#include "platform/gtk/assets.hpp"
#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/large_replies.hpp"

#ifndef TAVRIN_VERSION
// Used only when the build defines no version of its own; shell:app_version answers with this
// text.
#define TAVRIN_VERSION "0.0.0"
#endif

namespace platform::gtk {
namespace {

// One log target is shared by the navigation policy and the worker pools for their warnings and
// errors.
const logging::Target log{"tavrin_app::shell"};

// Deleter for std::unique_ptr, so a parsed URI is unreffed on every return path of the scheme
// handlers.
struct GUriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// Completes the request with an error in the G_IO_ERROR domain; the local GError is freed once
// WebKit has been handed it.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Parses the request URI; nullptr unless it is for the host "localhost".
std::unique_ptr<GUri, GUriUnref> localhost_uri(WebKitURISchemeRequest* request) {
  // G_URI_FLAGS_ENCODED keeps percent escapes in the path, so each handler chooses when to
  // unescape; serve_picture needs the raw path to spot escaped separators before decoding. A parse
  // failure gives nullptr, which the check below rejects.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::unique_ptr<GUri, GUriUnref> owned(uri);
  // A URI with no host, or with any host other than exactly "localhost", yields nullptr, which
  // both handlers answer with NOT_FOUND.
  if (!uri || !g_uri_get_host(uri) || std::strcmp(g_uri_get_host(uri), "localhost") != 0)
    return nullptr;
  return owned;
}

// Sends the stream as the whole response; a null csp means no Content-Security-Policy header. The
// page origin is named as the only CORS origin, so pages can read picture responses across the two
// schemes.
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
             std::string_view mime, const std::string* csp) {
  // size is the exact byte length of the stream: the asset's length or the picture file's st_size.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Our reference to the response is dropped once the request has been finished with it.
  g_object_unref(response);
}

// data is the ShellApp passed at registration. Leading slashes are stripped and an empty path
// means the index, e.g. "/" gives "index.html" and "//js/app.js" gives "js/app.js".
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  auto uri = localhost_uri(request);
  if (!uri) return finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  // g_uri_unescape_string returns null on an escape it refuses, and such a path is then treated as
  // empty and served as the index page.
  std::unique_ptr<char, GFree> path(g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr));
  std::string_view p = path ? path.get() : "";
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) p = "index.html";
  const Asset* asset = find_asset(p);
  if (!asset) return finish_error(request, G_IO_ERROR_NOT_FOUND, fmt::format("no page {}", p));
  // The embedded bytes are read in place with no destroy function, so they must outlive the
  // stream.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), asset->bytes.size(), nullptr);
  std::string mime(asset->mime);
  const bool html = mime == "text/html";
  // Text types and JSON are declared UTF-8, e.g. "text/css" becomes "text/css; charset=utf-8";
  // only HTML also gets the configured Content-Security-Policy.
  if (html || mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
  respond(request, stream, static_cast<gint64>(asset->bytes.size()), mime,
          html ? &app->options().content_security_policy : nullptr);
  g_object_unref(stream);
}

// Maps the extension after the last dot, case-insensitively, to an image type: "a.PNG" gives
// image/png, while "a.tar.gz" and a name without a dot give nullopt.
std::optional<std::string_view> picture_mime(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"tiff", "image/tiff"},
  }};
  for (const auto& [e, mime] : kTypes)
    if (e == ext) return mime;
  return std::nullopt;
}

// realpath with a null buffer allocates the result, freed here by std::free; symlinks, "." and
// ".." are resolved, and a missing file or any other error gives nullopt.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Stored pictures only: no "..", no encoded separators, the resolved path
// directly inside the resolved folder "images" of the data directory, a
// regular image file with no other name (a hard link could name anything).
void serve_picture(WebKitURISchemeRequest* request, gpointer) {
  auto uri = localhost_uri(request);
  if (!uri) return finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  // Still percent-encoded, as localhost_uri parses with G_URI_FLAGS_ENCODED.
  const std::string encoded = g_uri_get_path(uri.get());
  std::string lowered = encoded;
  // Lowercased so that %2F and %2f are both caught: an escaped slash, backslash or NUL is refused
  // before decoding could turn it into a separator or cut the C string short.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
      lowered.find("%00") != std::string::npos)
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused path");
  std::unique_ptr<char, GFree> decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
  // Unescaping fails on an escape it refuses, which is reported as a bad path.
  if (!decoded) return finish_error(request, G_IO_ERROR_INVALID_ARGUMENT, "bad path");
  const std::string path = decoded.get();
  // The URI path is used directly as an absolute filesystem path, so it must start with '/'.
  if (path.empty() || path.front() != '/')
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused path");
  // Checks each '/'-separated segment, e.g. "/a/../b" yields "", "a", ".." and is refused; only a
  // segment that is exactly ".." counts, so "..." passes.
  for (std::string_view rest = path; !rest.empty();) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (segment == "..") return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused path");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // With no data directory, images stays nullopt and every request is refused below.
  auto dir = resolve_data_dir();
  auto images = dir ? real_path((*dir / "images").string()) : std::nullopt;
  auto file = real_path(path);
  // Both sides are fully resolved, so a symlink in the folder that points elsewhere is refused,
  // and so is a file in a subfolder: for images at /d/images, /d/images/sub/a.png has parent
  // /d/images/sub.
  if (!images || !file || std::filesystem::path(*file).parent_path() != *images)
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "outside the picture folder");
  // Judged on the resolved name, so a link named a.png is judged by its target's extension.
  auto mime = picture_mime(*file);
  if (!mime) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not a picture file");
  // Checked on the opened file itself, so nothing can be swapped in between.
  const int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // O_NOFOLLOW refuses a final symlink swapped in after realpath; O_NONBLOCK keeps a FIFO from
  // blocking the open, and fstat then rejects it as not regular.
  if (fd < 0) return finish_error(request, G_IO_ERROR_FAILED, std::strerror(errno));
  struct stat st {};
  // Until the stream takes the descriptor it must be closed by hand on this path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not a picture file");
  }
  // TRUE makes the stream own the descriptor and close it when the stream is finalized.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  // The length comes from the fstat of that same descriptor, so it matches the file actually read.
  respond(request, stream, static_cast<gint64>(st.st_size), *mime, nullptr);
  g_object_unref(stream);
}

// Edges named as compass points, as the page's resize handles send them.
std::optional<GdkWindowEdge> resize_edge(std::string_view name) {
  // An unknown or empty name gives nullopt; shell:window_start_resize passes "" when the edge is
  // missing.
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

// Matches the origin exactly or the origin followed by '/', so a host that merely begins with the
// origin's text is not taken as a page.
bool is_page_uri(std::string_view uri) {
  return uri.starts_with(std::string(kPageOrigin) + "/") || uri == kPageOrigin;
}

// Only these URIs are handed to the system opener, and only from a new-window request.
bool is_browser_uri(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// Returning FALSE for response decisions leaves them to WebKit; navigation and new-window
// decisions are always settled here and TRUE is returned.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A navigation without a request is treated as an empty URI, which matches nothing and is
  // refused.
  const std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A new window never opens inside the shell; a user-initiated http(s) or mailto link goes to
    // the system opener, and the opener's result is ignored.
    webkit_policy_decision_ignore(decision);
    if (is_browser_uri(uri) && webkit_navigation_action_is_user_gesture(action)) {
      if (auto* app = running_app(); app && app->opener()) (void)app->opener()->open_url(uri);
    }
    return TRUE;
  }
  // about:srcdoc is the detail panel's frame of a rich entry: sandboxed with
  // every restriction and under the page's own policy, so nothing in it runs
  // or loads. The only srcdoc frames are that one and frames nested in it,
  // which inherit both.
  if (is_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    log.warn("navigation refused", {{"uri", uri}});
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning nullptr makes WebKit create no view for the popup, so no page can open a second web
// view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// label is the window label copied by attach_bridge. Without a running app FALSE is returned and
// nothing is answered.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer label) {
  auto* app = running_app();
  if (!app) return FALSE;
  char* text = jsc_value_to_json(value, 0);
  // Parsed without exceptions: text that fails to parse becomes a discarded value, which
  // handle_call rejects as not being an object.
  auto message = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);

  // The reply goes back on the main thread, whichever thread answers.
  GPtr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto* held = webkit_script_message_reply_ref(reply);
  // Held through shared_ptrs because the Responder may be copied to a pool thread and answered
  // there; the context and the reply stay alive until the last copy and the posted closure are
  // gone.
  auto shared_context = std::shared_ptr<JSCContext>(context.release(), GObjectUnref{});
  auto shared_reply =
      std::shared_ptr<WebKitScriptMessageReply>(held, webkit_script_message_reply_unref);
  Responder responder(
      [app, shared_context, shared_reply](bool ok, const nlohmann::ordered_json& v) {
        // {"ok": v} or {"err": v}, written around v without copying it.
        std::string data = ok ? "{\"ok\":" : "{\"err\":";
        json_text::append(data, v);
        data += '}';
        // The answer crosses to the page as JSON text, which the page parses: a
        // large list goes over many times faster as one string than as a
        // structured object. Bytes cannot take its place: WebKit 2.50 hands a
        // reply's ArrayBuffer to the page as {} and never delivers a typed array.
        app->post_to_main([shared_context, shared_reply, data = std::move(data)] {
          // Every answer lives in the context of the message it answers: a value of
          // another context (another JS machine) handed to the reply corrupts the
          // engine's heap once such answers pile up.
          // Made from the bytes with their length: a large answer is then read
          // once, and an answer in ASCII is copied as it stands, several times
          // faster than from a C string.
          GBytes* bytes = g_bytes_new_static(data.data(), data.size());
          JSCValue* answer = jsc_value_new_string_from_bytes(shared_context.get(), bytes);
          g_bytes_unref(bytes);
          webkit_script_message_reply_return_value(shared_reply.get(), answer);
          g_object_unref(answer);
          release_after_reply(data.size());
        });
      });
  // TRUE tells WebKit the reply is answered later, through the responder.
  app->handle_call(static_cast<const char*>(label), std::move(message), std::move(responder));
  return TRUE;
}

}  // namespace

// Binary search: embedded_assets() must be sorted by path. Only an exact match counts, so
// "index.htm" does not find "index.html".
const Asset* find_asset(std::string_view path) {
  auto all = embedded_assets();
  auto it = std::ranges::lower_bound(all, path, {}, &Asset::path);
  return it != all.end() && it->path == path ? &*it : nullptr;
}

// Both handlers get the app with no destroy function, so the app must outlive the context. Secure
// lets pages of these schemes count as secure contexts; CORS-enabled lets the page origin fetch
// from the picture scheme with the header respond sets.
void register_schemes(WebKitWebContext* context, ShellApp& app) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, kPictureScheme, serve_picture, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kPageScheme, kPictureScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

// Registers the "tavrin" handler in the default script world; the signal detail must match that
// name. Each manager gets its own copy of the window label, freed when the handler is
// disconnected.
void attach_bridge(WebKitUserContentManager* manager, const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tavrin",
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::tavrin", G_CALLBACK(on_script_message),
      g_strdup(label.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
}

// Neither handler uses user data: the policy is the same for every view.
void attach_policies(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

// ---- page calls ----------------------------------------------------------------

void ShellApp::handle_call(const std::string& label, nlohmann::json message, Responder responder) {
  // Flow: find the window, check for {cmd, args} with a string cmd, and default a missing or null
  // args to {}, e.g. {"cmd":"load"} runs with args {}. "shell:" commands run at once on this
  // thread; every other command goes to the pool and the core's dispatcher.
  auto window = find(label);
  if (!window) return responder.reject(fmt::format("window `{}` not found", label));
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return responder.reject("invalid page call: expected {cmd, args}");
  std::string cmd = message["cmd"].get<std::string>();
  nlohmann::json args = message.contains("args") && !message["args"].is_null()
                            ? message["args"]
                            : nlohmann::json::object();
  // shell_command returns false only when no branch matched, and the call is then rejected as not
  // found.
  if (cmd.starts_with("shell:")) {
    if (!shell_command(*window, cmd, args, responder))
      responder.reject(fmt::format("Command {} not found", cmd));
    return;
  }
  pool_->post([this, window, cmd = std::move(cmd), args = std::move(args),
               responder = std::move(responder)]() mutable {
    Invocation call{cmd, std::move(args), window, responder};
    // An empty dispatcher, or one returning false, leaves the call unhandled, and it is rejected
    // with the same message as an unknown shell command.
    const bool handled = dispatcher_ && dispatcher_(*this, call);
    if (!handled) responder.reject(fmt::format("Command {} not found", cmd));
  });
}

// Returns true once a command name matched, whether the command succeeded or was rejected; false
// only when no branch matched, including shell:exit and shell:restart without process control.
bool ShellApp::shell_command(GtkWin& window, const std::string& cmd, const nlohmann::json& args,
                             const Responder& responder) {
  // A missing key, args that are not an object, or a value of another type give nullopt, e.g.
  // {"width":"800"} has no number width.
  auto number = [&](const char* key) -> std::optional<double> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
    return args[key].get<double>();
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  // Turns the window methods' result into resolve(null) or reject(message).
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
    // Resolved at once, not when the window manager has applied the change.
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
    // The comma expression rejects and still returns true, so handle_call adds no "not found"
    // answer.
    if (!edge) return responder.reject("shell:window_start_resize needs an edge"), true;
    window.start_resize(*edge);
    responder.resolve(nullptr);
  } else if (cmd == "shell:window_set_size") {
    auto w = number("width"), h = number("height");
    if (!w || !h) return responder.reject("shell:window_set_size needs width and height"), true;
    // GtkWin::set_size checks the range, e.g. a width of 0 is rejected there.
    answer(window.set_size(*w, *h));
  } else if (cmd == "shell:keyboard_grab") {
    // While a page records a hotkey, every key press must reach it: an active
    // grab of the keyboard keeps the application's own global hotkeys (passive
    // grabs, which X activates only while nobody holds the keyboard) from
    // firing. X ends the grab by itself when the window is hidden.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // grab must be a JSON boolean: {"grab":1} is rejected.
    if (!args.is_object() || !args.contains("grab") || !args["grab"].is_boolean())
      return responder.reject("shell:keyboard_grab needs grab"), true;
    if (!args["grab"].get<bool>()) {
      // Ungrabbing is done even when no grab is held, and always succeeds.
      gdk_seat_ungrab(seat);
      return responder.resolve(nullptr), true;
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    // A grab needs a realized and visible window to hold the keyboard.
    if (!surface || !gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())))
      return responder.reject("the window is not shown"), true;
    // Keyboard only, with owner_events TRUE so keys still go to this application's own windows.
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
    // Every array element adds a filter, even one that is not an object; a non-string name stays
    // empty and non-string extensions are dropped.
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
    // A cancelled dialog resolves with null rather than rejecting.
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

// ---- worker pools ----------------------------------------------------------------

WorkerPool::WorkerPool(std::string name, unsigned threads, unsigned max_threads)
    : name_(std::move(name)), max_threads_(std::max(threads, max_threads)) {
  // Starts the permanent threads; max_threads_ is never below their count, e.g. 2 threads with a
  // maximum of 1 allow 2.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(false); });
}

// Permanent threads wait with no limit and end only when stopping with the queue empty, so queued
// tasks are run before shutdown. Extra threads wait at most kExtraIdle and leave once they find
// the queue empty; idle_ counts waiting threads for post's growth check.
void WorkerPool::work(bool extra) {
  // How long a thread started for a busy moment waits for more work.
  constexpr std::chrono::seconds kExtraIdle{10};
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || !tasks_.empty(); };
      ++idle_;
      if (extra)
        wake_.wait_for(lock, kExtraIdle, ready);
      else
        wake_.wait(lock, ready);
      --idle_;
      if (tasks_.empty()) {
        // The last extra thread to leave wakes the destructor, which waits for it.
        if (extra && --extras_ == 0) extras_ended_.notify_all();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock so other threads can take tasks; an exception is logged and the thread
    // goes on.
    try {
      task();
    } catch (const std::exception& e) {
      log.error("task failed", {{"pool", name_}, {"error", std::string(e.what())}});
    } catch (...) {
      log.error("task failed", {{"pool", name_}, {"error", std::string("unknown exception")}});
    }
  }
}

// Extra threads are detached and use this object, so after joining the permanent threads the
// destructor waits until extras_ reaches zero; each extra ends once stopping_ wakes it with the
// queue empty.
WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  lock.unlock();
  for (auto& t : threads_) t.join();
  lock.lock();
  extras_ended_.wait(lock, [this] { return extras_ == 0; });
}

// Grows when more tasks are queued than threads wait and the cap allows, e.g. maximum 4, 2
// permanent threads both busy: size 1 > idle 0 and 2 + 0 < 4, so an extra starts. extras_ is
// raised under the lock so concurrent posts count it.
void WorkerPool::post(std::function<void()> task) {
  bool grow = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() + extras_ < max_threads_) {
      ++extras_;
      grow = true;
    }
  }
  wake_.notify_one();
  if (!grow) return;
  try {
    std::thread([this] { work(true); }).detach();
  } catch (const std::system_error& e) {
    // The task still runs on a thread of the pool, only later.
    std::lock_guard lock(mutex_);
    // The count is rolled back when no thread could be started, and the destructor is woken if it
    // was the last.
    if (--extras_ == 0) extras_ended_.notify_all();
    log.warn("no thread for a busy moment", {{"pool", name_}, {"error", std::string(e.what())}});
  }
}

}  // namespace platform::gtk
