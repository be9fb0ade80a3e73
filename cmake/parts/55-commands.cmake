# The command surface: the dispatcher with its table and argument readers, and
# the bodies of the history, tag and tray-menu commands; sequential paste. The
# settings commands' bodies (55-hotkeys) and the tray (55-tray) are rows of
# the same table.
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

tavrin_core_module(tavrin_seq
  SOURCES src/seq.cpp
  DEPS tavrin_db tavrin_paste tavrin_windows tavrin_user_error tavrin_logging fmt::fmt)

tavrin_core_module(tavrin_commands
  SOURCES src/commands/args.cpp src/commands/dispatcher.cpp src/commands/table.cpp
          src/commands/history.cpp src/commands/tray_menu.cpp
  DEPS tavrin_seq tavrin_db tavrin_paste tavrin_windows tavrin_user_error tavrin_text tavrin_logging
       tavrin_platform_services tavrin_sync_commands tavrin_ai tavrin_settings_commands tavrin_tray
       nlohmann_json::nlohmann_json fmt::fmt)

tavrin_unit_test(tavrin_commands_unit_test
  SOURCES tests/unit/commands_dispatch_test.cpp tests/unit/commands_history_test.cpp
          tests/unit/seq_test.cpp
  DEPS tavrin_commands tavrin_platform_fake_app tavrin_platform_fake)

# The real application's start in a private X session: pages call commands
# through the native bridge and a paste reaches the receiver window.
tavrin_session_test(commands_session_test
  SOURCES tests/integration/commands_session_test.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11 tavrin_test_receiver
       tavrin_test_http_server)

add_executable(bench_commands bench/bench_commands.cpp)
target_link_libraries(bench_commands PRIVATE tavrin_lib tavrin_commands tavrin_platform_gtk tavrin_platform_x11 fmt::fmt)
target_compile_definitions(bench_commands PRIVATE
  TAVRIN_XSESSION="${TAVRIN_XSESSION}" TAVRIN_BENCH_DB_PATH="$<TARGET_FILE:bench_db>")
add_dependencies(bench_commands bench_db)
set_target_properties(bench_commands PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The main window on a long history, shown, searched and hidden like a user does.
tavrin_session_test(main_window_session_test
  SOURCES tests/integration/main_window_session_test.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11 tavrin_test_receiver fmt::fmt
  TIMEOUT 900)
