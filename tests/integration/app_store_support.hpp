#pragma once
// For the session tests of the history store under the real tavrin_app: copies
// made with xclip at a user's pace, and the newest entries of the history.
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

// Last: it brings Xlib, whose macros would break the headers above.
#include "tests/integration/app_process_support.hpp"

namespace app_process_test {

// Copies with xclip, one copy after the other: each keeps serving the
// clipboard until the next one takes it over.
class Copier {
 public:
  explicit Copier(Desktop& desktop) : desktop_(desktop) {}
  ~Copier() {
    for (pid_t pid : servers_) {
      ::kill(pid, SIGTERM);
      wait_exit(pid, 5s);
    }
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  bool copy_text(const std::string& text) { return copy(text, {}); }
  bool copy_png(const std::vector<std::uint8_t>& png) {
    return copy(std::string(png.begin(), png.end()), "image/png");
  }

 private:
  // True once xclip owns the clipboard and the program had a user's pause to read it.
  bool copy(const std::string& bytes, const std::string& target) {
    const auto file = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) /
                      ("copy-" + std::to_string(servers_.size()));
    std::ofstream(file, std::ios::binary) << bytes;
    Display* d = desktop_.dpy();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(d, clipboard);
    std::vector<std::string> argv{"xclip", "-quiet", "-selection", "clipboard"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    argv.insert(argv.end(), {"-i", file.string()});
    const pid_t pid = spawn(argv);
    if (pid <= 0) return false;
    servers_.push_back(pid);
    if (!eventually([&] {
          const Window now = XGetSelectionOwner(d, clipboard);
          return now != None && now != before;
        }))
      return false;
    // The pace of a quick user, well above the listener's 300 ms poll.
    std::this_thread::sleep_for(1s);
    return true;
  }

  Desktop& desktop_;
  std::vector<pid_t> servers_;
};

// The texts of the newest `count` entries, oldest first.
inline std::vector<std::string> newest_texts(std::uint32_t count, db::Connection& conn) {
  std::vector<std::string> texts;
  if (auto clips = db::fetch_clips(conn, count))
    for (auto it = clips->rbegin(); it != clips->rend(); ++it) texts.push_back(it->preview);
  return texts;
}
inline std::vector<std::string> newest_texts(std::uint32_t count) {
  auto conn = db::open(data_dir());
  if (!conn) return {};
  return newest_texts(count, *conn);
}

}  // namespace app_process_test
