# The X11 platform layer: clipboard, frontmost application and focus hand-back,
# key input. Not part of the core: it links X11 and its extensions.
pkg_check_modules(TAVRIN_X11 REQUIRED IMPORTED_TARGET x11 xfixes xtst)

add_library(tavrin_platform_x11 STATIC
  platform/x11/xlib.cpp
  platform/x11/selection_reader.cpp
  platform/x11/selection_owner.cpp
  platform/x11/clipboard.cpp
  platform/x11/workspace.cpp
  platform/x11/key_input.cpp
  platform/x11/services.cpp)
target_link_libraries(tavrin_platform_x11
  PUBLIC tavrin_options tavrin_platform_services
  PRIVATE tavrin_image_codec PkgConfig::TAVRIN_X11)
