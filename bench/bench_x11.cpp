// Reading the X11 clipboard: a 10-byte text, a 1 MB text and a 1920x1080
// PNG, each served once by xclip (another program) and once by our own
// serving thread. Prints the median and the slowest of each series.
//
// Usage: bench_x11 [rounds]   (default 30). It always runs itself inside a
// private X session (scripts/xsession), never on the user's display.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/x11/x11_services.hpp"
#include "platform/x11/xlib.hpp"
#include "tests/support/receiver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin_test::ChildProcess;

// Takes the upper of the two middle samples for an even count: {1, 2, 3, 4} gives v[2] = 3. An
// empty series gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// A photograph-like picture: smooth gradients under sensor-like noise.
platform::RgbaImage photo(std::size_t width, std::size_t height) {
  // A fixed seed, so the picture and its PNG size are the same on every run.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 6.0);
  // Four bytes per pixel, RGBA; 1920x1080 needs 8,294,400 bytes.
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      auto* p = &image.pixels[(y * width + x) * 4];
      // Red rises along x and green along y, while blue swings 100 either side of 128 along x.
      const double base[3] = {255.0 * x / width, 255.0 * y / height,
                              128.0 + 100.0 * std::sin(x * 0.01)};
      // Noise with a standard deviation of 6 is added, and the sum is clamped to 0 to 255 before
      // narrowing to a byte.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0.0, 255.0));
      // Alpha is always opaque.
      p[3] = 255;
    }
  }
  return image;
}

// Starts xclip on `data` and returns the child only once the CLIPBOARD owner differs from the one
// seen before the spawn and is not None. It polls 500 times at 10 ms, about 5 s, and gives nullopt
// after that.
std::optional<ChildProcess> xclip_serving(const std::string& data, const std::string& target) {
  auto display = platform::x11::open_display("");
  if (!display) return std::nullopt;
  Display* d = display->get();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  // The owner is recorded before the spawn, so an earlier owner is not mistaken for xclip.
  const Window before = XGetSelectionOwner(d, clipboard);
  auto xclip =
      ChildProcess::spawn({"xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i"},
                          ChildProcess::Stream::Pipe, ChildProcess::Stream::Null);
  if (!xclip) return std::nullopt;
  xclip->write_stdin(data);
  xclip->close_stdin();
  for (int i = 0; i < 500; ++i) {
    const Window now = XGetSelectionOwner(d, clipboard);
    if (now != None && now != before) return xclip;
    usleep(10000);
  }
  return std::nullopt;
}

struct Series {
  std::string name;
  std::vector<double> ms;
};

// One untimed read first. If it fails, the series stays empty and only "read failed" is printed.
Series measure(const std::string& name, int rounds, const std::function<bool()>& read) {
  Series s{name, {}};
  if (!read()) {  // warm-up, and a check that the read works at all
    std::printf("%-34s  read failed\n", name.c_str());
    return s;
  }
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    // A failed read ends the series early, keeping the samples taken before it.
    if (!read()) break;
    s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("%-34s  median %8.2f ms   slowest %8.2f ms   (%zu reads)\n", name.c_str(),
              median(s.ms), s.ms.empty() ? 0.0 : *std::max_element(s.ms.begin(), s.ms.end()),
              s.ms.size());
  return s;
}

int run(int rounds) {
  auto service = platform::x11::make_clipboard_service(platform::x11::Mode::LongLived);
  auto opened = service->open();
  if (!opened) {
    std::fprintf(stderr, "bench_x11: %s\n", opened.error().c_str());
    return 1;
  }
  auto& clipboard = **opened;

  const std::string small = "ten bytes!";
  // 1 MiB of lowercase letters from a seeded generator, the same on every run.
  std::string large(1024 * 1024, ' ');
  std::mt19937 random(1);
  for (auto& c : large) c = static_cast<char>('a' + random() % 26);
  const auto picture = photo(1920, 1080);
  auto png = image_codec::encode_png(picture);
  if (!png) {
    std::fprintf(stderr, "bench_x11: %s\n", png.error().c_str());
    return 1;
  }
  const std::string png_bytes(png->begin(), png->end());
  std::printf("1920x1080 photo-like PNG: %.1f MB\n\n", png_bytes.size() / 1e6);
  // Decoding alone is timed, so the image reads below can be split into transfer and decode.
  measure("1920x1080 PNG decode alone", rounds, [&png] {
    return image_codec::decode_image(std::span<const std::uint8_t>(*png)).has_value();
  });

  // The inner lambda keeps `expected` by reference; `small` and `large` live until `run` returns,
  // past every series that uses them.
  auto text_is = [&](const std::string& expected) {
    return [&clipboard, &expected] {
      auto text = clipboard.read_text();
      // The read succeeded, a text was present, and that text is the expected one.
      return text && *text && **text == expected;
    };
  };
  auto image_read = [&clipboard] {
    auto image = clipboard.read_image();
    // A width of 1920 is taken as the sign that the served PNG was read and decoded.
    return image && *image && (*image)->width == 1920;
  };

  // Counts series that ended without a single sample; any such series makes the exit code 1.
  int failures = 0;
  auto check = [&failures](const Series& s) { failures += s.ms.empty() ? 1 : 0; };
  {
    // The child is kept in its block for the series that reads from it.
    auto xclip = xclip_serving(small, "UTF8_STRING");
    // Small texts get ten times the rounds, so 300 reads with the default of 30.
    check(measure("10-byte text, from xclip", rounds * 10, text_is(small)));
  }
  {
    auto xclip = xclip_serving(large, "UTF8_STRING");
    check(measure("1 MB text, from xclip", rounds, text_is(large)));
  }
  {
    auto xclip = xclip_serving(png_bytes, "image/png");
    check(measure("1920x1080 PNG + decode, from xclip", rounds, image_read));
  }
  std::printf("\n");
  // If taking the clipboard fails, the series is skipped and no failure is counted.
  if (clipboard.write_text(small))
    check(measure("10-byte text, served by us", rounds * 10, text_is(small)));
  if (clipboard.write_text(large))
    check(measure("1 MB text, served by us", rounds, text_is(large)));
  {
    const auto start = Clock::now();
    if (clipboard.write_image(picture)) {
      std::printf("%-34s  %8.2f ms (PNG encode included)\n", "writing the 1920x1080 image",
                  std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      check(measure("1920x1080 PNG + decode, served by us", rounds, image_read));
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Any value other than "1" counts as outside the private session.
  const char* inside = std::getenv("TAVRIN_BENCH_X11_SESSION");
  if (inside == nullptr || std::string(inside) != "1") {
    // Never the user's own clipboard: measure inside a private session.
    setenv("TAVRIN_BENCH_X11_SESSION", "1", 1);
    // The xsession script is given this program's path, then the user's arguments, then the null
    // terminator `execv` needs.
    std::vector<char*> args{const_cast<char*>(TAVRIN_XSESSION),
                            const_cast<char*>("/proc/self/exe")};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // `readlink` does not add a terminator, so the string is cut to the `n` bytes it wrote. On
    // failure, the literal "/proc/self/exe" stays in place.
    std::string self(4096, '\0');
    auto n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
      self.resize(static_cast<std::size_t>(n));
      args[1] = self.data();
    }
    // `execv` returns only when it could not run the script.
    execv(TAVRIN_XSESSION, args.data());
    std::perror("bench_x11: cannot start scripts/xsession");
    return 1;
  }
  // At least one round; a non-number parses as 0 and becomes 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  return run(rounds);
}
