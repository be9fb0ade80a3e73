# The command surface: the dispatcher with its table and argument readers, and
# the bodies of the history and tag commands.
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

tavrin_core_module(tavrin_commands
  SOURCES src/commands/args.cpp src/commands/dispatcher.cpp src/commands/table.cpp
          src/commands/history.cpp
  DEPS tavrin_db tavrin_paste tavrin_windows tavrin_user_error tavrin_text tavrin_platform_services
       nlohmann_json::nlohmann_json fmt::fmt)

tavrin_unit_test(tavrin_commands_unit_test
  SOURCES tests/unit/commands_dispatch_test.cpp tests/unit/commands_history_test.cpp
  DEPS tavrin_commands tavrin_platform_fake_app tavrin_platform_fake)
