// The two URL schemes of the pages: the pages themselves, straight from the
// table embedded in the executable, and the stored pictures of the data
// directory.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/gtk/assets.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/gtk/shell_app.hpp"

namespace platform::gtk {
namespace {

// Deleter that lets a parsed GUri be released on every early return of localhost_uri and the two
// scheme handlers.
struct GUriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
// Deleter for the strings g_uri_unescape_string returns, which are allocated by GLib and must go
// back through g_free.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// Answers the request with a GIO error of `code`; the GError is freed here once the request has
// been finished with it.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Parses the request URI; nullptr unless it is for the host "localhost".
std::unique_ptr<GUri, GUriUnref> localhost_uri(WebKitURISchemeRequest* request) {
  // G_URI_FLAGS_ENCODED keeps the percent escapes in the path, so each handler sees the raw form
  // and decides when to unescape; serve_picture relies on this to find encoded separators before
  // decoding.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  // Wrapping before the host check means the parsed URI is also released when nullptr is returned
  // for a foreign host.
  std::unique_ptr<GUri, GUriUnref> owned(uri);
  if (!uri || !g_uri_get_host(uri) || std::strcmp(g_uri_get_host(uri), "localhost") != 0)
    return nullptr;
  return owned;
}

// Every answer of both schemes goes through here: the same type as response type and header,
// access limited to the page origin, never cached, no sniffing. A null `csp` sends no policy
// header, which is the case for everything but HTML pages.
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
             std::string_view mime, const std::string* csp) {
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
  // Drops this function's reference once the request has been finished with the response.
  g_object_unref(response);
}

// `data` is the ShellApp given to register_schemes; only its options are read here, for the policy
// of HTML pages.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  auto uri = localhost_uri(request);
  if (!uri) return finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  // Unescaped fully; a null result is treated below like an empty path.
  std::unique_ptr<char, GFree> path(g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr));
  std::string_view p = path ? path.get() : "";
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) p = "index.html";
  // The name must match an entry of the embedded table exactly; no file system path is involved.
  const Asset* asset = find_asset(p);
  if (!asset) return finish_error(request, G_IO_ERROR_NOT_FOUND, fmt::format("no page {}", p));
  // The stream reads the embedded bytes in place with no destroy notify, which holds because the
  // table lives as long as the executable.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), asset->bytes.size(), nullptr);
  std::string mime(asset->mime);
  const bool html = mime == "text/html";
  // Text types get the charset appended: "text/css" is sent as "text/css; charset=utf-8", while
  // "image/png" goes out unchanged.
  if (html || mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
  respond(request, stream, static_cast<gint64>(asset->bytes.size()), mime,
          html ? &app->options().content_security_policy : nullptr);
  g_object_unref(stream);
}

// Judges a picture by the extension after the last dot, lowercased: "/d/images/a.JPG" gives
// "image/jpeg"; no dot or an extension not in the table gives nullopt, which serve_picture
// refuses.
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

// Resolves symlinks, "." and ".." through realpath; nullopt when the file does not exist or cannot
// be resolved. The result was allocated by realpath, hence std::free.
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
  // Kept encoded so the check below still sees escaped separators that decoding would turn into
  // real ones.
  const std::string encoded = g_uri_get_path(uri.get());
  // Lowercased only for the search, so "%2F" and "%2f" are caught alike.
  std::string lowered = encoded;
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  // An encoded slash, backslash or NUL is refused outright rather than decoded.
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
      lowered.find("%00") != std::string::npos)
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused path");
  std::unique_ptr<char, GFree> decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
  if (!decoded) return finish_error(request, G_IO_ERROR_INVALID_ARGUMENT, "bad path");
  const std::string path = decoded.get();
  if (path.empty() || path.front() != '/')
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused path");
  // Walks the segments between slashes: "/a/../b" yields "", "a", ".." and is refused. Only a
  // whole segment equal to ".." counts, so a name such as "..png" passes this check.
  for (std::string_view rest = path; !rest.empty();) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (segment == "..") return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused path");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Both the folder and the file are resolved, so a data directory reached through a symlink still
  // compares equal.
  auto dir = resolve_data_dir();
  auto images = dir ? real_path((*dir / "images").string()) : std::nullopt;
  auto file = real_path(path);
  // The parent must equal the folder exactly: with images at "/d/images", "/d/images/sub/a.png"
  // has parent "/d/images/sub" and is refused.
  if (!images || !file || std::filesystem::path(*file).parent_path() != *images)
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "outside the picture folder");
  // Taken from the resolved name, so a link called "x.png" is judged by what it points at.
  auto mime = picture_mime(*file);
  if (!mime) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not a picture file");
  // Checked on the opened file itself, so nothing can be swapped in between.
  const int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // The errno text of the failed open becomes the error message.
  if (fd < 0) return finish_error(request, G_IO_ERROR_FAILED, std::strerror(errno));
  struct stat st {};
  // S_ISREG refuses directories, FIFOs and devices; a link count above one refuses a hard link.
  // The descriptor is closed by hand because no stream owns it yet.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not a picture file");
  }
  // TRUE makes the stream close the descriptor when it is finalised; from here on the stream owns
  // it.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  // The size comes from fstat of the opened file, the same one the stream reads.
  respond(request, stream, static_cast<gint64>(st.st_size), *mime, nullptr);
  g_object_unref(stream);
}

}  // namespace

// Binary search, so the embedded table must be sorted by path; the equality test after lower_bound
// turns a nearest match into nullptr.
const Asset* find_asset(std::string_view path) {
  auto all = embedded_assets();
  auto it = std::ranges::lower_bound(all, path, {}, &Asset::path);
  return it != all.end() && it->path == path ? &*it : nullptr;
}

// `app` is kept as user data of the page scheme, so it must outlive `context`.
void register_schemes(WebKitWebContext* context, ShellApp& app) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, kPictureScheme, serve_picture, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes are marked secure and CORS-enabled for WebKit; respond adds the matching
  // Access-Control-Allow-Origin header.
  for (const char* scheme : {kPageScheme, kPictureScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace platform::gtk
