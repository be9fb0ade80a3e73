# Global hotkeys and quick paste, and the settings, hotkey and system command
# bodies.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

tavrin_core_module(tavrin_hotkeys
  SOURCES src/hotkeys.cpp
  DEPS tavrin_platform_services tavrin_windows tavrin_seq tavrin_paste tavrin_db tavrin_logging tavrin_text
       fmt::fmt)

tavrin_core_module(tavrin_settings_commands
  SOURCES src/commands/settings.cpp
  DEPS tavrin_hotkeys tavrin_model_key tavrin_tray tavrin_capture tavrin_user_error tavrin_db tavrin_logging
       tavrin_private_files tavrin_text nlohmann_json::nlohmann_json fmt::fmt)

add_library(tavrin_platform_fake_hotkeys STATIC platform/fake/fake_hotkeys.cpp)
target_link_libraries(tavrin_platform_fake_hotkeys PUBLIC tavrin_options tavrin_platform_services)

tavrin_unit_test(hotkeys_test
  SOURCES tests/unit/hotkeys_test.cpp
  DEPS tavrin_hotkeys tavrin_platform_fake_hotkeys tavrin_platform_fake tavrin_platform_fake_app)

tavrin_session_test(x11_hotkeys_session_test
  SOURCES tests/integration/x11_hotkeys_test.cpp
  DEPS tavrin_platform_x11 PkgConfig::TAVRIN_XTEST)

tavrin_unit_test(settings_commands_test
  SOURCES tests/unit/commands_settings_test.cpp
  DEPS tavrin_commands tavrin_platform_fake_hotkeys tavrin_platform_fake_secret
       tavrin_platform_fake_app tavrin_platform_fake)

add_executable(bench_hotkeys bench/bench_hotkeys.cpp)
target_link_libraries(bench_hotkeys PRIVATE tavrin_options tavrin_db tavrin_test_receiver
                      PkgConfig::TAVRIN_XTEST fmt::fmt)
target_compile_definitions(bench_hotkeys PRIVATE
  TAVRIN_XSESSION="${TAVRIN_XSESSION}" TAVRIN_APP_PATH="$<TARGET_FILE:tavrin_app>")
add_dependencies(bench_hotkeys tavrin_app)
set_target_properties(bench_hotkeys PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The settings commands inside the real application, with the session's keyring.
tavrin_session_test(settings_session_test
  SOURCES tests/integration/settings_session_test.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11 tavrin_platform_secret
       tavrin_test_receiver)
