// End-to-end timings of the clipboard engine on a real X server: capture
// latency, a burst of copies, a steady soak of copies, the listener's idle
// wake-ups, clipboard reads, the clip writer and a paste.
// It always runs itself inside a private X session (scripts/xsession); an
// optional argument sets the number of latency copies (default 100).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/paste.hpp"
#include "src/writer.hpp"
#include "tests/support/receiver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tavrin_test::ChildProcess;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
  double median = 0, p90 = 0, max = 0;
};

// p90 is index size × 9 / 10, clamped to the last sample: 100 samples give index 90, and 5 samples
// give 4, the maximum; the median is the upper middle value.
Summary summarize(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}

// The unit is printed after the median only; p90 and max share it.
void print(const char* what, const std::vector<double>& samples, const char* unit = "ms") {
  const Summary s = summarize(samples);
  std::printf("%-44s n=%-4zu median %9.2f %s  p90 %9.2f  max %9.2f\n", what, samples.size(),
              s.median, unit, s.p90, s.max);
}

// The constructor aborts if mkdtemp fails; the destructor removes the whole tree and ignores
// errors, so a TempDir owns its directory for as long as it lives.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// xclip in its usual form: it forks a server and returns once the clipboard is
// taken; the server ends by itself when the next copy takes over.
bool xclip_copy(const std::filesystem::path& file, const char* target = nullptr) {
  std::vector<std::string> argv{"xclip", "-selection", "clipboard"};
  // A target such as image/png is passed as -t, so xclip offers the file under that type.
  if (target) argv.insert(argv.end(), {"-t", target});
  argv.insert(argv.end(), {"-i", file.string()});
  auto child = ChildProcess::spawn(argv, ChildProcess::Stream::Null, ChildProcess::Stream::Null);
  // Success is only a spawned child whose parent process exits with 0 within 5 s.
  return child && child->wait_exit(5s) == 0;
}

platform::RgbaImage photo_like(std::size_t w, std::size_t h) {
  // Four bytes per pixel, RGBA, with alpha always 255.
  platform::RgbaImage img{.width = w, .height = h, .pixels = std::vector<std::uint8_t>(w * h * 4)};
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t x = (i / 4) % w, y = (i / 4) / w;
    // Each channel is a gradient over x, y or (x + y) / 8 plus a few top bits of the generator
    // (0–7 for red, 0–15 for green); the casts wrap values modulo 256.
    img.pixels[i] = static_cast<std::uint8_t>(x + (seed >> 29));
    img.pixels[i + 1] = static_cast<std::uint8_t>(y + (seed >> 28));
    img.pixels[i + 2] = static_cast<std::uint8_t>((x + y) / 8);
    img.pixels[i + 3] = 255;
  }
  return img;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The function-local static calls capture::start once, on first use, so bench_capture and
// bench_soak share one receiver, and capture keeps running until the process ends.
capture::PayloadReceiver& capture_payloads() {
  static capture::PayloadReceiver r = capture::start();
  return r;
}

void bench_capture(const TempDir& dir, int copies, std::chrono::milliseconds spacing) {
  capture::IGNORE_NEXT = false;  // left set by the paste runs, which nobody captured
  capture::PayloadReceiver& payloads = capture_payloads();
  // After the wait, payloads are drained until 200 ms pass without one, so earlier clipboard
  // activity can't be taken as a probe.
  std::this_thread::sleep_for(700ms);
  while (payloads.recv_timeout(200ms)) {
  }

  std::vector<double> latency;
  int missed = 0;
  for (int i = 0; i < copies; ++i) {
    const std::string text = fmt::format("latency probe {}", i);
    write_file(dir.path() / "probe.txt", text);
    if (!xclip_copy(dir.path() / "probe.txt")) {
      ++missed;
      continue;
    }
    // The clock starts after xclip's parent has exited, so the latency leaves out xclip's own
    // start-up.
    const auto copied = Clock::now();
    bool seen = false;
    // Payloads with other text are skipped; a copy counts as missed when 2 s pass with no payload
    // at all before its own text arrives.
    while (auto got = payloads.recv_timeout(2s)) {
      if (got->text == text) {
        latency.push_back(ms(Clock::now() - copied));
        seen = true;
        break;
      }
    }
    if (!seen) ++missed;
    // Spacing is measured from each copy's time, so a slow wait only shortens the next pause; if
    // the wait took longer than the spacing, there is no pause.
    std::this_thread::sleep_until(copied + spacing);
  }
  print(fmt::format("capture latency ({} copies, {} ms apart)", copies, spacing.count()).c_str(),
        latency);
  std::printf("%-44s %d\n", "  copies not seen", missed);

  // A burst: 20 copies 20 ms apart. Each xclip is started without waiting for
  // it, since one takes longer than 20 ms to start and take the clipboard.
  std::this_thread::sleep_for(1s);
  while (payloads.recv_timeout(200ms)) {
  }
  // A failed spawn leaves an empty optional, which the wait loop below skips.
  std::vector<std::optional<ChildProcess>> burst;
  const auto burst_start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    const auto file = dir.path() / fmt::format("burst{}.txt", i);
    write_file(file, fmt::format("burst {}", i));
    burst.push_back(ChildProcess::spawn({"xclip", "-selection", "clipboard", "-i", file.string()},
                                        ChildProcess::Stream::Null, ChildProcess::Stream::Null));
    // Each deadline is counted from burst_start, so a late spawn doesn't push back the ones after
    // it.
    std::this_thread::sleep_until(burst_start + (i + 1) * 20ms);
  }
  // The burst's span is taken before the children are waited for, so it covers only the spawning.
  const double burst_ms = ms(Clock::now() - burst_start);
  for (auto& child : burst) {
    if (child) child->wait_exit(5s);
  }
  std::set<std::string> seen;
  int payload_count = 0;
  // Payloads are collected until 1.5 s pass without one; the count can include repeats, while the
  // set shows how many of the 20 texts arrived.
  while (auto got = payloads.recv_timeout(1500ms)) {
    ++payload_count;
    seen.insert(got->text);
  }
  std::printf("%-44s %d payloads, %zu distinct texts (copies spread over %.0f ms)\n",
              "burst of 20 copies 20 ms apart", payload_count, seen.size(), burst_ms);
}

// The listener thread's context switches so far: each one is a wake-up.
long listener_wakeups() {
  std::error_code ec;
  // Every thread of this process is scanned, and only the one named clip-listener is counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "clip-listener") continue;
    std::ifstream status(task.path() / "status");
    long total = 0;
    // Voluntary and involuntary switches are added together, and the result is what this thread
    // has totalled since it started.
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
  }
  // -1 means no thread of that name exists.
  return -1;
}

// Copies at a steady pace, as fast as a quick user: how many are recorded.
void bench_soak(const TempDir& dir, capture::PayloadReceiver& payloads, int copies,
                std::chrono::milliseconds spacing) {
  // Payloads left over from the burst are drained first, so they aren't counted as soak copies.
  while (payloads.recv_timeout(200ms)) {
  }
  std::set<std::string> recorded;
  const auto start = Clock::now();
  for (int i = 0; i < copies; ++i) {
    write_file(dir.path() / "soak.txt", fmt::format("soak {}", i));
    xclip_copy(dir.path() / "soak.txt");
    while (auto got = payloads.recv_timeout(0ms)) recorded.insert(got->text);
    std::this_thread::sleep_until(start + (i + 1) * spacing);
  }
  while (auto got = payloads.recv_timeout(1500ms)) recorded.insert(got->text);
  // Payloads still arriving up to 1.5 s after the last copy are included in the count.
  std::printf("%-44s %zu of %d recorded\n",
              fmt::format("soak: {} copies {} ms apart", copies, spacing.count()).c_str(),
              recorded.size(), copies);
}

// Wake-ups of the listener while nobody copies anything.
void bench_idle(std::chrono::seconds quiet) {
  const long before = listener_wakeups();
  std::this_thread::sleep_for(quiet);
  const long after = listener_wakeups();
  if (before < 0 || after < 0) {
    std::printf("idle wake-ups: no clip-listener thread found\n");
    return;
  }
  std::printf("%-44s %.1f per minute (%ld in %lld s)\n", "idle wake-ups of clip-listener",
              static_cast<double>(after - before) * 60.0 / static_cast<double>(quiet.count()),
              after - before, static_cast<long long>(quiet.count()));
}

void bench_reads(const TempDir& dir) {
  // This uses the services that main installed with platform::install before any bench runs.
  const auto& service = platform::services().clipboard;
  auto clipboard = service->open();
  if (!clipboard) {
    std::printf("clipboard cannot be opened: %s\n", clipboard.error().c_str());
    return;
  }
  // Each text is copied, then read until a read returns the same number of bytes, for up to 2 s;
  // only then do the 15 timed reads start.
  const auto read_text = [&](const char* label, const std::string& content) {
    write_file(dir.path() / "read.txt", content);
    xclip_copy(dir.path() / "read.txt");
    // xclip's parent can exit before its server has flushed the take-over.
    const auto settle = Clock::now() + 2s;
    while (Clock::now() < settle) {
      auto text = (*clipboard)->read_text();
      if (text && *text && (*text)->size() == content.size()) break;
      std::this_thread::sleep_for(10ms);
    }
    std::vector<double> t;
    int failed = 0;
    std::string last_error;
    for (int i = 0; i < 15; ++i) {
      const auto start = Clock::now();
      auto text = (*clipboard)->read_text();
      const double took = ms(Clock::now() - start);
      if (!text) {
        ++failed;
        last_error = text.error();
      } else if (!*text || (*text)->size() != content.size()) {
        ++failed;
        last_error = fmt::format("{} bytes read", *text ? (*text)->size() : 0);
      } else {
        t.push_back(took);
      }
    }
    if (failed > 0)
      std::printf("  %s: %d of 15 reads failed (%s)\n", label, failed, last_error.c_str());
    print(label, t);
  };
  read_text("read 10-byte text", "0123456789");
  read_text("read 1 MB text", std::string(1 << 20, 'x'));

  // A generated 1920x1080 image, encoded as PNG, is offered under image/png, so the timed read
  // includes decoding it.
  auto png = image_codec::encode_png(photo_like(1920, 1080));
  write_file(dir.path() / "read.png", std::string(png->begin(), png->end()));
  xclip_copy(dir.path() / "read.png", "image/png");
  const auto settle = Clock::now() + 2s;
  while (Clock::now() < settle) {
    auto image = (*clipboard)->read_image();
    if (image && *image) break;
    std::this_thread::sleep_for(10ms);
  }
  std::vector<double> t;
  // Only the width is checked; any wrong read ends the image bench without printing its line.
  for (int i = 0; i < 9; ++i) {
    const auto start = Clock::now();
    auto image = (*clipboard)->read_image();
    t.push_back(ms(Clock::now() - start));
    if (!image || !*image || (*image)->width != 1920) {
      std::printf("  1920x1080 PNG: read back wrong\n");
      return;
    }
  }
  print(fmt::format("read 1920x1080 PNG ({} KB) with decode", png->size() / 1024).c_str(), t);
}

void bench_writer() {
  std::vector<double> texts_ms, images_ms;
  // Each round has its own TempDir, so every writer run starts with an empty store.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    auto [tx, rx] = channel::unbounded<capture::ClipPayload>();
    for (int i = 0; i < 1000; ++i) {
      tx.send({.clip_type = "text",
               .text = fmt::format("payload {} {}", i,
                                   std::string(static_cast<std::size_t>(i % 300), 'a')),
               .source_app = "Bench"});
    }
    // Replacing the sender with an empty one before run means all 1,000 payloads are already
    // queued and no more can come, so the time covers only the writer draining them.
    tx = {};
    auto start = Clock::now();
    writer::run(std::move(rx), dir.path());
    texts_ms.push_back(ms(Clock::now() - start));

    auto [itx, irx] = channel::unbounded<capture::ClipPayload>();
    for (int i = 0; i < 20; ++i) {
      // Heights run from 1024 down to 1005, so no two of the 20 images are the same size.
      platform::RgbaImage img = photo_like(1280, 1024 - static_cast<std::size_t>(i));
      itx.send(
          {.clip_type = "image", .text = "[图片]", .source_app = "Bench", .image = std::move(img)});
    }
    itx = {};
    start = Clock::now();
    writer::run(std::move(irx), dir.path());
    images_ms.push_back(ms(Clock::now() - start));
  }
  print("writer: 1,000 text payloads (total)", texts_ms);
  // The per-payload figure is the median total divided by the count, not a median of single
  // payloads.
  std::printf("%-44s %.3f ms\n", "  per text payload (median total / 1,000)",
              summarize(texts_ms).median / 1000);
  print("writer: 20 images of 1280x1024 (total)", images_ms);
  std::printf("%-44s %.1f ms\n", "  per image (median total / 20)",
              summarize(images_ms).median / 20);
}

void bench_paste(const TempDir& dir) {
  db::ClipDetail clip;
  clip.clip_type = "text";
  clip.text = "pasted by the bench";
  std::vector<double> t;
  int keystrokes = 0;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    // Each paste goes through paste_detail with kModeOriginal and a temp folder inside the bench
    // directory.
    auto answer = paste::paste_detail(clip, paste::kModeOriginal, dir.path() / "temp");
    t.push_back(ms(Clock::now() - start));
    // A keystroke is counted only when the call succeeds and its answer is true.
    if (answer && *answer) ++keystrokes;
    std::this_thread::sleep_for(100ms);
  }
  print("paste_detail, call to keystroke sent", t);
  std::printf("%-44s %d of 15\n", "  keystrokes sent", keystrokes);
}

}  // namespace

int main(int argc, char** argv) {
  // Copies and Control+V keystrokes must never reach the user's own desktop:
  // the bench always runs itself again inside a private X session.
  if (std::getenv("TAVRIN_BENCH_IN_SESSION") == nullptr) {
    setenv("TAVRIN_BENCH_IN_SESSION", "1", 1);
    // The new argv is the session script, then this program and its arguments; the variable set
    // above is inherited across execv, so the program run inside the session skips this branch.
    std::vector<char*> args{const_cast<char*>(TAVRIN_XSESSION), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(TAVRIN_XSESSION, args.data());
    // execv returns only when it fails.
    std::perror("bench_engine: cannot start the private X session");
    return 1;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "bench_engine: no display inside the private session\n");
    return 1;
  }
  // Line buffering prints each result as soon as it is written, even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int copies = 100;
  if (argc > 1) copies = std::max(1, std::atoi(argv[1]));

  platform::install(platform::x11::make_services(platform::x11::Mode::LongLived));
  TempDir dir;
  std::printf("clipboard engine on display %s\n", display);
  // Capture starts only in bench_capture, after reads, the writer and the paste; the soak reuses
  // its receiver, and bench_idle runs last, once capture is running.
  bench_reads(dir);
  bench_writer();
  bench_paste(dir);
  bench_capture(dir, copies, 400ms);
  bench_soak(dir, capture_payloads(), 300, 150ms);
  bench_idle(20s);
  return 0;
}
