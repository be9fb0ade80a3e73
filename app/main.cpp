// The desktop application.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gtk/shell.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/lib.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: tavrin_app [-h | --help] [-V | --version]\n"
    "\n"
    "Keeps a history of the texts and pictures copied on the X11 display of $DISPLAY\n"
    "and pastes them back. Started without arguments it stays in the tray; started\n"
    "again, it shows the window of the running one.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

bool print(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// The answer to the command line, when it is not a start: the exit code.
// Nothing here reaches the display or a running instance.
std::optional<int> answer_arguments(std::span<char*> args) {
  if (args.empty()) return std::nullopt;
  const std::string_view first = args[0];
  const bool help = first == "-h" || first == "--help";
  const bool version = first == "-V" || first == "--version";
  if (args.size() == 1 && help) return print(stdout, kUsage) ? 0 : 1;
  if (args.size() == 1 && version) return print(stdout, "tavrin_app " TAVRIN_VERSION "\n") ? 0 : 1;
  const std::string unknown(help || version ? args[1] : args[0]);
  print(stderr, "tavrin_app: unknown argument " + unknown + "\n" + std::string(kUsage));
  return 2;
}

// The windows, the tray, capture and the hotkeys all go through X11 (on a
// Wayland desktop, XWayland): without a display the start ends here in one line.
std::optional<int> refuse_without_display() {
  const char* display = std::getenv("DISPLAY");
  std::string why;
  if (display == nullptr || *display == '\0') {
    why = "DISPLAY is not set (a Wayland desktop provides one through XWayland)";
  } else if (auto checked = platform::x11::check_display(); !checked) {
    why = checked.error();
  } else {
    return std::nullopt;
  }
  print(stderr, "tavrin_app: an X11 display is needed: " + why + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = answer_arguments(std::span(argv, argc).subspan(1))) return *code;
  if (auto code = refuse_without_display()) return *code;
  // The accessibility bridge stays as the desktop has it: screen readers read
  // and drive every window through it.
  // The shell first: it sets the web engine's environment before the
  // services start their threads.
  auto shell = platform::gtk::make_shell();
  auto services = platform::x11::make_services(platform::x11::Mode::LongLived);
  // The keychain of the WebDAV password and the model-service key.
  services.secret_store = platform::secret::make_libsecret_store();
  platform::install(std::move(services));
  lib::run(std::move(shell));
  return 0;
}
