# The command-line tool `tavrin`: list, get, copy, export, stats on the history
# of its data directory. Only `copy` reaches the display: the tool itself links
# no X11 or image library and hands that command to the helper `tavrin_copy`
# beside it (the same tool with the X11 clipboard writer), so every other
# command starts as lightly as the sqlite3 shell.
add_library(tavrin_cli STATIC cli/cli.cpp)
target_link_libraries(tavrin_cli
  PUBLIC tavrin_options tavrin_db
  PRIVATE tavrin_text tavrin_private_files tavrin_data_dir nlohmann_json::nlohmann_json fmt::fmt)

add_executable(tavrin_copy cli/main.cpp cli/copy_clipboard.cpp)
target_link_libraries(tavrin_copy PRIVATE tavrin_cli tavrin_paste tavrin_platform_x11 fmt::fmt)

add_executable(tavrin cli/main.cpp cli/copy_helper.cpp)
target_link_libraries(tavrin PRIVATE tavrin_cli fmt::fmt)
add_dependencies(tavrin tavrin_copy)

# Installed, the helper lives in its own folder under libexec (95-install.cmake);
# the tool finds it by this path from its own folder, which, being relative,
# holds for any prefix given at install time.
include(GNUInstallDirs)
set(TAVRIN_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/tavrin)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBEXECDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_BINDIR})
  message(FATAL_ERROR "CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_LIBEXECDIR must be relative to the prefix")
endif()
file(RELATIVE_PATH tavrin_helper_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${TAVRIN_HELPER_DIR})
target_compile_definitions(tavrin PRIVATE TAVRIN_COPY_HELPER_DIR="${tavrin_helper_from_bin}")

# The tool run as a user runs it, on fixture histories; no display needed.
tavrin_unit_test(cli_test
  SOURCES tests/integration/cli_test.cpp
  DEPS tavrin_db fmt::fmt)
target_compile_definitions(cli_test PRIVATE TAVRIN_CLI_PATH="$<TARGET_FILE:tavrin>")
add_dependencies(cli_test tavrin)

# `tavrin copy` against a real CLIPBOARD, read back by xclip after the tool exited.
tavrin_session_test(cli_copy_test
  SOURCES tests/integration/cli_copy_test.cpp
  DEPS tavrin_db tavrin_image_codec
  TIMEOUT 120)
target_compile_definitions(cli_copy_test PRIVATE TAVRIN_CLI_PATH="$<TARGET_FILE:tavrin>")
add_dependencies(cli_copy_test tavrin)

# Copies lost under load: the capture pipeline beside loops of the tool
# (bench_capture_load), and while the store is held or its disk full
# (bench_store_soak).
if(TARGET tavrin_writer AND TARGET tavrin_platform_x11)
  foreach(bench bench_capture_load bench_store_soak)
    add_executable(${bench} bench/${bench}.cpp)
    target_link_libraries(${bench} PRIVATE tavrin_options tavrin_writer tavrin_platform_x11 fmt::fmt)
    target_compile_definitions(${bench} PRIVATE TAVRIN_XSESSION="${TAVRIN_XSESSION}"
                               TAVRIN_CLI_PATH="$<TARGET_FILE:tavrin>")
    add_dependencies(${bench} tavrin)
    set_target_properties(${bench} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endif()
