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
  platform/x11/hotkeys.cpp
  platform/x11/services.cpp)
target_link_libraries(tavrin_platform_x11
  PUBLIC tavrin_options tavrin_platform_services
  PRIVATE tavrin_image_codec tavrin_text tavrin_logging PkgConfig::TAVRIN_X11)

# The paste target of integration tests: a GTK window with one text field.
pkg_check_modules(TAVRIN_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(tavrin_receiver tests/support/receiver.c)
target_link_libraries(tavrin_receiver PRIVATE PkgConfig::TAVRIN_TEST_GTK)
# Link this to use tests/support/receiver.hpp's ReceiverWindow.
add_library(tavrin_test_receiver INTERFACE)
target_compile_definitions(tavrin_test_receiver INTERFACE
  TAVRIN_RECEIVER_PATH="$<TARGET_FILE:tavrin_receiver>")
add_dependencies(tavrin_test_receiver tavrin_receiver)

pkg_check_modules(TAVRIN_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(TAVRIN_X11_TEST_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
add_executable(x11_short_lived_copy tests/integration/x11_short_lived_copy.cpp)
target_link_libraries(x11_short_lived_copy PRIVATE tavrin_platform_x11)

tavrin_session_test(x11_clipboard_test
  SOURCES tests/integration/x11_clipboard_test.cpp
  DEPS tavrin_platform_x11 tavrin_image_codec tavrin_logging PkgConfig::TAVRIN_XTEST PkgConfig::TAVRIN_X11_TEST_TIFF)
tavrin_session_test(x11_capture_read_test
  SOURCES tests/integration/x11_capture_read_test.cpp
  DEPS tavrin_platform_x11 tavrin_image_codec PkgConfig::TAVRIN_XTEST)
tavrin_session_test(x11_short_lived_test
  SOURCES tests/integration/x11_short_lived_test.cpp
  DEPS tavrin_platform_x11 PkgConfig::TAVRIN_XTEST)
target_compile_definitions(x11_short_lived_test PRIVATE
  TAVRIN_SHORT_LIVED_COPY="$<TARGET_FILE:x11_short_lived_copy>")
add_dependencies(x11_short_lived_test x11_short_lived_copy)
tavrin_session_test(x11_desktop_test
  SOURCES tests/integration/x11_desktop_test.cpp
  DEPS tavrin_platform_x11 tavrin_test_receiver PkgConfig::TAVRIN_XTEST)

add_executable(bench_x11 bench/bench_x11.cpp)
target_link_libraries(bench_x11 PRIVATE tavrin_platform_x11 tavrin_image_codec PkgConfig::TAVRIN_XTEST)
target_compile_definitions(bench_x11 PRIVATE TAVRIN_XSESSION="${TAVRIN_XSESSION}")
set_target_properties(bench_x11 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
