// Copies its argument (or, for "-", its standard input) the way the
// command-line tool does: take the clipboard, hand the serving to a detached
// child, print "copied" and exit 0 at once.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/x11/x11_services.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto service = platform::x11::make_clipboard_service(platform::x11::Mode::ShortLived);
  auto clipboard = service->open();
  if (!clipboard) return 3;
  std::string text = argv[1];
  if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), {});
  if (!(*clipboard)->write_text(text)) return 4;
  if (!service->keep_serving_after_exit()) return 5;
  std::puts("copied");
  return 0;
}
