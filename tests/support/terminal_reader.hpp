#pragma once
// A terminal program in front of the private X session whose shell hands
// every byte typed or pasted into it to a file, the way a user's shell would
// read it: what a paste into a terminal really delivered.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/receiver.hpp"

namespace tavrin_test {

inline std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A terminal in front whose shell passes every byte typed or pasted into it
// to a file, unchanged (raw mode, no echo), until `bytes` have come.
class TerminalReader {
 public:
  TerminalReader(std::vector<std::string> terminal, const std::filesystem::path& dir,
                 std::size_t bytes)
      : ready_(dir / "ready"), out_(dir / "arrived") {
    const std::string script = "stty raw -echo; : > '" + ready_.string() + "'; exec head -c " +
                               std::to_string(bytes) + " > '" + out_.string() + "'";
    for (const char* arg : {"sh", "-c"}) terminal.emplace_back(arg);
    terminal.push_back(script);
    process_ =
        ChildProcess::spawn(terminal, ChildProcess::Stream::Null, ChildProcess::Stream::Null);
    if (!process_) return;
    // The shell is reading once it made the file; the window is then found by
    // its process and brought to the front.
    if (!eventually([&] { return std::filesystem::exists(ready_); }, std::chrono::seconds(60)))
      return;
    eventually(
        [&] {
          auto ids = run({"xdotool", "search", "--all", "--pid", std::to_string(process_->pid()),
                          "--onlyvisible", "--name", "."});
          if (ids && !ids->empty()) id_ = ids->substr(0, ids->find('\n'));
          return !id_.empty();
        },
        std::chrono::seconds(30));
    in_front_ = !id_.empty() && eventually(
                                    [&] {
                                      run({"xdotool", "windowactivate", "--sync", id_});
                                      auto active = run({"xdotool", "getactivewindow"});
                                      return active && active->substr(0, active->find('\n')) == id_;
                                    },
                                    std::chrono::seconds(30));
  }
  bool in_front() const { return in_front_; }
  std::optional<std::string> arrived() const { return read_whole(out_); }

 private:
  static std::optional<std::string> run(const std::vector<std::string>& argv) {
    auto child = ChildProcess::spawn(argv, ChildProcess::Stream::Null);
    if (!child) return std::nullopt;
    auto out = child->read_to_end(std::chrono::seconds(10));
    if (child->wait_exit(std::chrono::seconds(10)) != 0) return std::nullopt;
    return out;
  }

  std::filesystem::path ready_, out_;
  std::optional<ChildProcess> process_;
  std::string id_;
  bool in_front_ = false;
};

}  // namespace tavrin_test
