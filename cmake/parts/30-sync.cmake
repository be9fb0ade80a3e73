# Sync engine: WebDAV target, password stores, upload manager; the passwords in
# the keychain; the Secret Service keychain of the platform layer and its
# in-memory fake.

find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(TAVRIN_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

tavrin_core_module(tavrin_sync_engine
  SOURCES
    kit/shared_kit/sync_engine.cpp
    kit/shared_kit/sync_engine_webdav.cpp
    kit/shared_kit/sync_engine_credentials.cpp
    kit/shared_kit/sync_engine_manager.cpp
    kit/shared_kit/sync_outbox.cpp
  DEPS tavrin_http nlohmann_json::nlohmann_json fmt::fmt tavrin_logging tavrin_text)

# The sync passwords in the keychain: the platform's secret store adapted to
# the engine's password store.
tavrin_core_module(tavrin_sync_credentials
  SOURCES src/sync_credentials.cpp
  DEPS tavrin_sync_engine tavrin_platform_services tavrin_text)

# The keychain on libsecret: platform code, never part of the core.
add_library(tavrin_platform_secret STATIC platform/secret/libsecret_store.cpp)
target_link_libraries(tavrin_platform_secret PUBLIC tavrin_options PRIVATE PkgConfig::TAVRIN_LIBSECRET)

add_library(tavrin_platform_fake_secret STATIC platform/fake/fake_secret_store.cpp)
target_link_libraries(tavrin_platform_fake_secret PUBLIC tavrin_options tavrin_platform_services)

add_library(tavrin_test_http_server STATIC tests/support/http_server.cpp)
target_link_libraries(tavrin_test_http_server PUBLIC tavrin_options)

tavrin_unit_test(tavrin_sync_unit_test
  SOURCES
    tests/unit/sync_engine_test.cpp
    tests/unit/sync_webdav_test.cpp
    tests/unit/sync_manager_test.cpp
  DEPS tavrin_sync_engine tavrin_test_http_server)

tavrin_unit_test(sync_credentials_test
  SOURCES tests/unit/sync_credentials_test.cpp
  DEPS tavrin_sync_credentials tavrin_platform_fake_secret)

# Against a real WebDAV server (rclone) on loopback; needs no display.
add_executable(tavrin_sync_webdav_test
  tests/integration/sync_webdav_rclone_test.cpp
  tests/integration/sync_rclone_server.cpp)
target_link_libraries(tavrin_sync_webdav_test PRIVATE tavrin_options tavrin_sync_engine
  GTest::gmock GTest::gtest_main)
gtest_discover_tests(tavrin_sync_webdav_test
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS integration TIMEOUT 120 ENVIRONMENT "DISPLAY=;WAYLAND_DISPLAY=")

# The keychain store against gnome-keyring inside the private test session.
tavrin_session_test(tavrin_sync_keyring_test
  SOURCES tests/integration/sync_keyring_test.cpp
  DEPS tavrin_sync_credentials tavrin_platform_secret PkgConfig::TAVRIN_LIBSECRET
  TIMEOUT 240)
