# The command-line tool `tavrin`: list, get, copy, export, stats on the history
# of its data directory. Only `copy` reaches the display, through the X11 layer.
add_library(tavrin_cli STATIC cli/cli.cpp)
target_link_libraries(tavrin_cli
  PUBLIC tavrin_options
  PRIVATE tavrin_text tavrin_private_files tavrin_db tavrin_paste tavrin_platform_x11 nlohmann_json::nlohmann_json fmt::fmt)

add_executable(tavrin cli/main.cpp)
target_link_libraries(tavrin PRIVATE tavrin_cli)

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
