#pragma once
// What the capture benches share: an X client that copies at a set pace, loops
// of the command-line tool reading the same history, and the texts that
// reached the history.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/services.hpp"
#include "platform/x11/selection_owner.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/writer.hpp"
#include "tests/support/receiver.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tavrin_test::ChildProcess;

// The one X client that copies: it takes CLIPBOARD with "<prefix> <i>" every
// `spacing` and answers requests in between, as an editor would.
class Copier {
 public:
  static std::unique_ptr<Copier> open() {
    auto owner = platform::x11::SelectionOwner::open("");
    if (!owner) {
      std::fprintf(stderr, "copier: %s\n", owner.error().c_str());
      return nullptr;
    }
    return std::unique_ptr<Copier>(new Copier(std::move(*owner)));
  }

  // Takes the clipboard `count` times, one take every `spacing`, and keeps
  // answering until `linger` after the last one.
  void run(const std::string& prefix, int count, std::chrono::milliseconds spacing,
           std::chrono::milliseconds linger) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      auto text = std::make_shared<const std::string>(fmt::format("{} {}", prefix, i));
      if (auto taken = owner_->take({platform::x11::SelectionContent::Kind::Text, text}); !taken)
        std::fprintf(stderr, "copier: %s\n", taken.error().c_str());
      serve_until(start + (i + 1) * spacing);
    }
    serve_until(Clock::now() + linger);
  }

 private:
  explicit Copier(std::unique_ptr<platform::x11::SelectionOwner> owner)
      : owner_(std::move(owner)) {}

  void serve_until(Clock::time_point until) {
    for (;;) {
      owner_->process_pending();
      if (Clock::now() >= until || owner_->lost()) return;
      platform::x11::wait_readable(owner_->display(), until, -1);
    }
  }

  std::unique_ptr<platform::x11::SelectionOwner> owner_;
};

// Five loops of `tavrin list`, `get` and `stats` on the history, as scripts
// and a terminal user beside the application would run them.
class ToolLoops {
 public:
  explicit ToolLoops(const std::filesystem::path& data_dir) {
    ::setenv("TAVRIN_APP_DATA_DIR", data_dir.c_str(), 1);
    for (int i = 0; i < 5; ++i) {
      threads_.emplace_back([this, i] {
        const std::vector<std::vector<std::string>> calls{
            {TAVRIN_CLI_PATH, "list", "--limit", "50"},
            {TAVRIN_CLI_PATH, "get", std::to_string(1 + i)},
            {TAVRIN_CLI_PATH, "stats", "--json"},
            {TAVRIN_CLI_PATH, "list", "--search", "soak 1"}};
        for (std::size_t n = static_cast<std::size_t>(i); !stopping_; ++n) {
          auto child = ChildProcess::spawn(calls[n % calls.size()], ChildProcess::Stream::Null,
                                           ChildProcess::Stream::Null);
          if (child) child->wait_exit(30s);
          ++runs_;
        }
      });
    }
  }
  ~ToolLoops() {
    stopping_ = true;
    for (auto& t : threads_) t.join();
  }
  long runs() const { return runs_; }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<long> runs_{0};
  std::vector<std::thread> threads_;
};

// Texts of the history that start with `prefix`, once the writer went quiet.
inline std::set<std::string> recorded(const std::filesystem::path& data_dir,
                                      const std::string& prefix) {
  std::set<std::string> texts;
  auto conn = db::open(data_dir);
  if (!conn) return texts;
  std::int64_t last = -1;
  for (;;) {
    auto count = db::count_clips(*conn);
    if (!count || *count == last) break;
    last = *count;
    std::this_thread::sleep_for(1500ms);
  }
  auto clips = db::search_clips(*conn, prefix + " ", std::nullopt, 1u << 30);
  if (clips)
    for (const auto& clip : *clips) texts.insert(clip.preview);
  return texts;
}

// Makes the history of `data_dir` keep every copy, starts capture and the
// clip writer on it, and answers the copier once the listener has its
// baseline; none (with the reason on stderr) when that fails.
inline std::unique_ptr<Copier> start_capture(const std::filesystem::path& data_dir) {
  {
    auto conn = db::open(data_dir);
    if (!conn) {
      std::fprintf(stderr, "cannot open the history: %s\n", conn.error().message.c_str());
      return nullptr;
    }
    db::set_setting(*conn, "max_clips", "1000000");
  }
  platform::install(platform::x11::make_services(platform::x11::Mode::LongLived));
  writer::start(capture::start(), data_dir);
  auto copier = Copier::open();
  if (copier) std::this_thread::sleep_for(1s);  // the listener takes its baseline
  return copier;
}

}  // namespace bench
