#pragma once
// Internal to the GTK shell: the services it offers the core besides windows
// and the tray (launch at login, the URL opener, the save dialog).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"

namespace platform::gtk {

class ShellApp;

// The entry starts `program`, the path this process was started from: once an
// upgrade has replaced that file, /proc/self/exe names the old, deleted one.
class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

 private:
  std::filesystem::path program_;
};

class XdgOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
};

class NativeDialogs : public Dialogs {
 public:
  explicit NativeDialogs(ShellApp& app) : app_(app) {}
  void save_file(const SaveDialogOptions& options,
                 std::function<void(std::optional<std::filesystem::path>)> done) override;
  // A dialog of ours is open (main thread): the focus it takes from its
  // window is no focus loss of that window.
  bool open() const { return open_ > 0; }

 private:
  ShellApp& app_;
  int open_ = 0;
  // Where the last save went: the next dialog starts there.
  std::filesystem::path last_folder_;
};

}  // namespace platform::gtk
