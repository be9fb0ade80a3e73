// Shell services: launch at login, URL opener, save dialog, and the data
// directory.
#include "platform/gtk/shell_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "kit/shared_kit/data_dir.hpp"
#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "platform/gtk/shell_app.hpp"

namespace platform::gtk {
namespace {

// Every message logged by these services goes under this one target.
const logging::Target log{"tavrin_app::shell"};

// An unset, empty or relative variable falls back to home/fallback, e.g. unset XDG_CONFIG_HOME
// gives ~/.config; nothing is returned only when the home directory is unknown.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // Relative values are invalid by the XDG rules and ignored.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  auto home = data_dir::home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// Desktop-entry quoting of one Exec argument.
std::string exec_quote(const std::string& arg) {
  // Two passes: the first escapes per the Exec rules and notes whether quoting is needed; the
  // second doubles backslashes for the key-file string. "/opt/my app/x$y" becomes "/opt/my
  // app/x\\$y" in quotes, while "50%" becomes 50%% unquoted, since % alone does not force quoting.
  std::string out;
  // An empty argument must still appear, so it is always quoted and comes out as "".
  bool needs = arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) needs = true;
    // A literal % is written as %% so the launcher does not read it as a field code such as %f.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  if (!needs) return out;
  // The value itself is also an escaped string: every backslash doubles.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return "\"" + escaped + "\"";
}

std::expected<std::filesystem::path, std::string> autostart_file() {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(std::string("no home directory"));
  return *config / "autostart" / "tavrin.desktop";
}

std::expected<void, std::string> spawn_opener(const std::string& target) {
  // A fixed path: a folder earlier in PATH must not choose the program we start.
  const gchar* argv[] = {kOpenerProgram, target.c_str(), nullptr};
  GError* error = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, nullptr,
                     &error)) {
    std::string message = error ? error->message : fmt::format("cannot start {}", kOpenerProgram);
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
  // data_dir::resolve decides the folder; its only failure is reported as a missing home
  // directory.
  if (auto dir = data_dir::resolve()) return std::move(*dir);
  return std::unexpected(std::string("no home directory"));
}

// ---- launch at login ----------------------------------------------------------------

std::expected<void, std::string> XdgAutostart::enable() {
  auto file = autostart_file();
  if (!file) return std::unexpected(file.error());
  if (program_.empty()) return std::unexpected(std::string("cannot find the program"));
  // Whoever may write this file chooses what runs at the user's next login.
  std::error_code ec = private_files::make_parents(*file);
  if (ec)
    return std::unexpected(
        fmt::format("cannot create {}: {}", file->parent_path().string(), ec.message()));
  // The entry is written to a .tmp file and renamed over the real one, so a reader never sees a
  // half-written entry; O_TRUNC clears a leftover .tmp from an earlier failed attempt.
  const auto tmp = file->string() + ".tmp";
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tavrin\nComment=Clipboard "
      "history\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      exec_quote(program_.string()));
  const int fd = private_files::open_for_writing(tmp, O_TRUNC);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}", tmp));
  // A single write must take the whole entry: a short write counts as failure, and the .tmp is
  // removed instead of installed.
  const bool written =
      ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  if (::close(fd) != 0 || !written) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}", tmp));
  }
  // `ec` is reused here; make_parents already succeeded, so it holds only the rename's result.
  std::filesystem::rename(tmp, *file, ec);
  if (ec) return std::unexpected(fmt::format("cannot write {}: {}", file->string(), ec.message()));
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  auto file = autostart_file();
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice, or disabling what was
  // never enabled, succeeds.
  std::filesystem::remove(*file, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", file->string(), ec.message()));
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto file = autostart_file();
  if (!file) return std::unexpected(file.error());
  std::ifstream in(*file);
  // A missing or unreadable file means disabled, not an error.
  if (!in) return false;
  // A desktop that hid the entry has switched it off.
  for (std::string line; std::getline(in, line);) {
    // Lines are compared whole and exactly, so "Hidden = true" with spaces does not count as
    // switched off.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

// ---- opener ----------------------------------------------------------------

std::expected<void, std::string> XdgOpener::open_url(std::string_view url) {
  const std::string u(url);
  std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(u.c_str()), &g_free);
  const std::string s = scheme ? scheme.get() : "";
  if (s != "http" && s != "https" && s != "mailto")
    return std::unexpected(fmt::format("refused to open {}: only http, https and mailto links", u));
  return spawn_opener(u);
}

std::expected<void, std::string> XdgOpener::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  // Relative paths are refused, and so is a path whose existence cannot be checked, since `exists`
  // then reports false.
  if (!path.is_absolute() || !std::filesystem::exists(path, ec))
    return std::unexpected(fmt::format("no such file or folder: {}", path.string()));
  return spawn_opener(path.string());
}

// ---- save dialog ----------------------------------------------------------------

void NativeDialogs::save_file(const SaveDialogOptions& options,
                              std::function<void(std::optional<std::filesystem::path>)> done) {
  app_.run_on_main([&] {
    auto owner = app_.find(options.owner);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.empty() ? "Save" : options.title.c_str(),
                                    owner && owner->alive() ? owner->gtk_window() : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::filesystem::path p(options.default_path);
    // Left to itself the chooser opens in the process's working folder.
    std::error_code ec;
    // Start folder, in order: the parent of an absolute default path, the folder of the last
    // accepted save if it is still a directory, else home. "/home/u/notes.txt" opens in /home/u
    // named notes.txt; plain "notes.txt" keeps the name but uses the last or home folder.
    const std::filesystem::path folder = p.is_absolute() && p.has_parent_path() ? p.parent_path()
                                         : std::filesystem::is_directory(last_folder_, ec)
                                             ? last_folder_
                                             : std::filesystem::path(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Each extension becomes a glob, so "txt" gives "*.txt".
      for (const auto& e : f.extensions)
        gtk_file_filter_add_pattern(filter, fmt::format("*.{}", e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // Carries what the response handler needs once this lambda is gone; it goes to the signal as
    // raw user data and the handler takes ownership back into a unique_ptr.
    struct Pending {
      NativeDialogs* dialogs;
      std::string owner;
      std::function<void(std::optional<std::filesystem::path>)> done;
    };
    auto owned = std::make_unique<Pending>(Pending{this, options.owner, std::move(done)});
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          // open_ counts dialogs on screen: raised before showing, lowered here on every response,
          // accept or cancel, so own_dialog_open sees it.
          --pending->dialogs->open_;
          std::optional<std::filesystem::path> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = name;
              g_free(name);
              pending->dialogs->last_folder_ = chosen->parent_path();
            }
          }
          // The window manager gives the focus to whatever was active before
          // the owner: the owner, still shown, takes it back for its keys.
          auto owner = pending->dialogs->app_.find(pending->owner);
          if (owner && owner->alive() && gtk_widget_get_visible(GTK_WIDGET(owner->gtk_window())))
            (void)owner->set_focus();
          pending->done(chosen);
          // Drops the reference taken by gtk_file_chooser_native_new, after `done` has run with
          // the result.
          g_object_unref(d);
        }),
        owned.release());
    ++open_;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace platform::gtk
