# The tray: the icon's clicks and tooltip, and the tray-menu window.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

tavrin_core_module(tavrin_tray_menu
  SOURCES src/tray_menu.cpp
  DEPS tavrin_logging fmt::fmt)

# The icon's picture, built into the program from src/tray_icon.png.
set(TAVRIN_TRAY_ICON_CPP ${CMAKE_BINARY_DIR}/tray_icon_png.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tray_icon.png)
file(READ ${CMAKE_SOURCE_DIR}/src/tray_icon.png tavrin_tray_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," tavrin_tray_icon_bytes "${tavrin_tray_icon_hex}")
file(CONFIGURE OUTPUT ${TAVRIN_TRAY_ICON_CPP} CONTENT "// Generated from src/tray_icon.png; do not edit.
#include \"src/tray.hpp\"

namespace tray {
namespace {
const std::uint8_t kPng[] = {${tavrin_tray_icon_bytes}};
}  // namespace

std::span<const std::uint8_t> icon_png() { return kPng; }

}  // namespace tray
")

tavrin_core_module(tavrin_tray
  SOURCES src/tray.cpp ${TAVRIN_TRAY_ICON_CPP}
  DEPS tavrin_tray_menu tavrin_image_codec tavrin_windows tavrin_db tavrin_logging nlohmann_json::nlohmann_json fmt::fmt)

tavrin_unit_test(tavrin_tray_unit_test
  SOURCES tests/unit/tray_test.cpp tests/unit/tray_menu_test.cpp tests/unit/commands_tray_test.cpp
  DEPS tavrin_tray tavrin_commands tavrin_platform_fake_app tavrin_platform_fake)

# Under the session's real tray host, clicked with xdotool.
tavrin_session_test(tray_session_test
  SOURCES tests/integration/tray_session_test.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11 tavrin_test_receiver)
