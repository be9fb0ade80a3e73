# Sync joined to the application (settings, commands, day file) and the model
# actions, with their tests against loopback servers.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

tavrin_core_module(tavrin_sync_commands
  SOURCES src/sync_commands.cpp
  DEPS tavrin_sync_engine tavrin_sync_credentials tavrin_db tavrin_text nlohmann_json::nlohmann_json
       fmt::fmt)

tavrin_unit_test(tavrin_sync_commands_unit_test
  SOURCES tests/unit/sync_commands_test.cpp
  DEPS tavrin_sync_commands tavrin_platform_fake_app tavrin_platform_fake_secret)
# The pages' list of the sync codes, which the test ties to the core's.
target_compile_definitions(tavrin_sync_commands_unit_test PRIVATE
  TAVRIN_SYNC_CODES="${CMAKE_SOURCE_DIR}/ui/src/sync_codes.json")

tavrin_core_module(tavrin_ai
  SOURCES src/ai.cpp
  DEPS tavrin_model_kit tavrin_model_key tavrin_db tavrin_storage tavrin_user_error tavrin_logging
       tavrin_text fmt::fmt)

tavrin_unit_test(tavrin_ai_unit_test
  SOURCES tests/unit/ai_test.cpp
  DEPS tavrin_ai tavrin_platform_fake_app tavrin_platform_fake_secret tavrin_test_http_server)

# The sync and model-action rows of the command table.
tavrin_unit_test(tavrin_commands_sync_ai_test
  SOURCES tests/unit/commands_sync_ai_test.cpp
  DEPS tavrin_commands tavrin_platform_fake_app tavrin_platform_fake tavrin_platform_fake_secret
       tavrin_test_http_server)

# Against a real WebDAV server (rclone) on loopback with the password in the
# private session's gnome-keyring.
tavrin_session_test(tavrin_sync_commands_session_test
  SOURCES tests/integration/sync_commands_session_test.cpp tests/integration/sync_rclone_server.cpp
  DEPS tavrin_lib tavrin_sync_commands tavrin_platform_secret tavrin_platform_fake_app
       tavrin_test_http_server
  TIMEOUT 360)

add_executable(bench_sync bench/bench_sync.cpp tests/integration/sync_rclone_server.cpp)
target_link_libraries(bench_sync PRIVATE tavrin_options tavrin_sync_commands tavrin_platform_fake_app
                      fmt::fmt)
set_target_properties(bench_sync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
