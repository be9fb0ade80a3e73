# The desktop application: start-up and window rules in the core, the
# in-memory shell for unit tests, the GTK/WebKit shell and the program.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

tavrin_core_module(tavrin_windows
  SOURCES src/windows.cpp src/focus.cpp
  DEPS tavrin_db tavrin_logging tavrin_text nlohmann_json::nlohmann_json fmt::fmt)

tavrin_core_module(tavrin_lib
  SOURCES src/lib.cpp
  DEPS tavrin_commands tavrin_hotkeys tavrin_windows tavrin_tray tavrin_capture tavrin_writer tavrin_db
       tavrin_logging tavrin_private_files tavrin_sync_commands)

add_library(tavrin_platform_fake_app STATIC platform/fake/fake_app.cpp platform/fake/fake_tray.cpp)
target_link_libraries(tavrin_platform_fake_app PUBLIC tavrin_options nlohmann_json::nlohmann_json fmt::fmt)

tavrin_unit_test(tavrin_window_unit_test
  SOURCES tests/unit/placement_test.cpp tests/unit/window_events_test.cpp tests/unit/lib_setup_test.cpp
          tests/unit/app_handle_test.cpp
  DEPS tavrin_lib tavrin_windows tavrin_platform_fake_app tavrin_platform_fake_secret)

# The GTK/WebKit shell. Platform code: it may link GTK, unlike the core.
pkg_check_modules(TAVRIN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
add_library(tavrin_platform_gtk STATIC
  platform/gtk/shell_app.cpp platform/gtk/app_handle.cpp platform/gtk/window_configs.cpp
  platform/gtk/window.cpp platform/gtk/window_build.cpp platform/gtk/schemes.cpp
  platform/gtk/navigation.cpp platform/gtk/bridge.cpp platform/gtk/shell_commands.cpp
  platform/gtk/task_queue.cpp platform/gtk/shell_services.cpp platform/gtk/updates.cpp
  platform/gtk/tray.cpp platform/gtk/single_instance.cpp platform/gtk/large_replies.cpp
  platform/gtk/test_hooks.cpp)
target_link_libraries(tavrin_platform_gtk PUBLIC
  tavrin_options tavrin_platform_services tavrin_logging tavrin_private_files tavrin_json_text
  tavrin_data_dir tavrin_ui_assets
  tavrin_platform_updater PkgConfig::TAVRIN_GTK nlohmann_json::nlohmann_json fmt::fmt)
target_compile_definitions(tavrin_platform_gtk PRIVATE TAVRIN_VERSION="${PROJECT_VERSION}"
  TAVRIN_TERMS_URL="${TAVRIN_TERMS_URL}" TAVRIN_PRIVACY_URL="${TAVRIN_PRIVACY_URL}"
  TAVRIN_SUPPORT_EMAIL="${TAVRIN_SUPPORT_EMAIL}")

add_executable(tavrin_app app/main.cpp)
target_link_libraries(tavrin_app PRIVATE tavrin_lib tavrin_platform_gtk tavrin_platform_x11
  tavrin_platform_secret)
target_compile_definitions(tavrin_app PRIVATE TAVRIN_VERSION="${PROJECT_VERSION}")
set_target_properties(tavrin_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The shell in the test's own process, one session for each group of cases. The
# engine's long run of large answers (minutes on a busy machine) is a group of
# its own, beside the other groups instead of after them.
foreach(group pages bridge services large_answers stall)
  tavrin_session_test(app_shell_${group}_session_test
    SOURCES tests/integration/app_shell_${group}_test.cpp
    DEPS tavrin_platform_gtk tavrin_test_http_server PkgConfig::TAVRIN_UPDATER_SODIUM)
  target_compile_definitions(app_shell_${group}_session_test PRIVATE
    TAVRIN_VERSION_TEXT="${PROJECT_VERSION}")
endforeach()

# The real program in a private X session, one session and one instance of the
# program for each group of cases, so the groups run side by side.
pkg_check_modules(TAVRIN_APP_TEST_X11 REQUIRED IMPORTED_TARGET x11)
# The history store's groups (store, full_disk) take copies, pictures among
# them, while the store or its folder are taken from under the program.
foreach(group windows single_instance main_page tray_quit store full_disk)
  tavrin_session_test(app_process_${group}_session_test
    SOURCES tests/integration/app_process_${group}_test.cpp
    DEPS tavrin_db tavrin_image_codec tavrin_test_receiver PkgConfig::TAVRIN_APP_TEST_X11)
  target_compile_definitions(app_process_${group}_session_test PRIVATE
    TAVRIN_APP_PATH="$<TARGET_FILE:tavrin_app>")
  add_dependencies(app_process_${group}_session_test tavrin_app)
endforeach()

# The real program started again and again with sync on, against loopback
# servers that fail and a real WebDAV server (rclone).
tavrin_session_test(app_process_sync_session_test
  SOURCES tests/integration/app_process_sync_test.cpp tests/integration/sync_rclone_server.cpp
  DEPS tavrin_db tavrin_sync_commands tavrin_test_http_server PkgConfig::TAVRIN_APP_TEST_X11
  TIMEOUT 600)
target_compile_definitions(app_process_sync_session_test PRIVATE
  TAVRIN_APP_PATH="$<TARGET_FILE:tavrin_app>")
add_dependencies(app_process_sync_session_test tavrin_app)

# The floor bench_app measures the application against.
add_executable(bare_webview bench/bare_webview.cpp)
target_link_libraries(bare_webview PRIVATE PkgConfig::TAVRIN_GTK)
set_target_properties(bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_app bench/bench_app.cpp)
target_link_libraries(bench_app PRIVATE tavrin_platform_gtk tavrin_db tavrin_image_codec fmt::fmt)
target_compile_definitions(bench_app PRIVATE
  TAVRIN_XSESSION="${TAVRIN_XSESSION}" TAVRIN_APP_PATH="$<TARGET_FILE:tavrin_app>"
  TAVRIN_BARE_WEBVIEW_PATH="$<TARGET_FILE:bare_webview>" TAVRIN_BENCH_DB_PATH="$<TARGET_FILE:bench_db>")
add_dependencies(bench_app tavrin_app bare_webview bench_db)
set_target_properties(bench_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_main_page bench/bench_main_page.cpp)
target_link_libraries(bench_main_page PRIVATE tavrin_platform_gtk fmt::fmt)
target_compile_definitions(bench_main_page PRIVATE TAVRIN_XSESSION="${TAVRIN_XSESSION}")
set_target_properties(bench_main_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_quit bench/bench_quit.cpp)
target_include_directories(bench_quit PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_quit PRIVATE fmt::fmt PkgConfig::TAVRIN_X11)
target_compile_definitions(bench_quit PRIVATE
  TAVRIN_XSESSION="${TAVRIN_XSESSION}" TAVRIN_APP_PATH="$<TARGET_FILE:tavrin_app>")
add_dependencies(bench_quit tavrin_app)
set_target_properties(bench_quit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
