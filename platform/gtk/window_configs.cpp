// The built-in configuration of the shell: its windows, the pages' security
// policy and the About addresses of the build.
#include "platform/gtk/shell.hpp"

#ifndef TAVRIN_TERMS_URL
#define TAVRIN_TERMS_URL ""
#define TAVRIN_PRIVACY_URL ""
#define TAVRIN_SUPPORT_EMAIL ""
#endif

namespace platform::gtk {
namespace {

// Everything of the pages comes from the executable; pictures from the data
// directory's own scheme. No inline script, nothing from the network.
constexpr const char* kCsp =
    "default-src 'self' tavrin:; script-src 'self' tavrin:; "
    "style-src 'self' tavrin: 'unsafe-inline'; img-src 'self' tavrin: tavrin-file: data: blob:; "
    "font-src 'self' tavrin: data:; connect-src 'self' tavrin: tavrin-file:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

ShellOptions builtin_options() {
  ShellOptions o;
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tavrin";
  main.width = 800;
  main.height = 640;
  main.min_width = 640;
  main.min_height = 400;
  // The page draws its own title bar.
  main.decorations = false;
  main.always_on_top = true;
  main.skip_taskbar = true;
  main.page_tooltips = true;

  WindowConfig quick;
  quick.label = "quick-list";
  quick.url = "quick-list.html";
  quick.title = "Quick List";
  quick.width = 420;
  quick.height = 270;
  quick.decorations = false;
  quick.always_on_top = true;
  quick.skip_taskbar = true;

  WindowConfig seq;
  seq.label = "seq-bar";
  seq.url = "seq-bar.html";
  seq.title = "Sequential Paste";
  seq.width = 300;
  seq.height = 44;
  seq.decorations = false;
  seq.resizable = false;
  seq.focusable = false;
  seq.shadow = false;
  seq.always_on_top = true;
  seq.skip_taskbar = true;

  o.windows = {main, quick, seq};
  o.content_security_policy = kCsp;
  o.terms_url = TAVRIN_TERMS_URL;
  o.privacy_url = TAVRIN_PRIVACY_URL;
  o.support_email = TAVRIN_SUPPORT_EMAIL;
  return o;
}

}  // namespace platform::gtk
