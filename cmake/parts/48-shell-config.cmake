# Built-in configuration of the desktop shell and the self-updater it serves.
#
# Nothing is configured by default: a build without an update server answers
# every update check with "updates are not configured in this build", and the
# About rows without an address open nothing.
set(TAVRIN_UPDATE_SERVER "" CACHE STRING
  "Base address (https) of the update server, which serves /updates/tavrin/latest.json")
set(TAVRIN_UPDATE_PUBLIC_KEY "" CACHE STRING
  "Ed25519 public key (standard base64 of 32 bytes) that update files must be signed with")
set(TAVRIN_TERMS_URL "" CACHE STRING "Address (https) of the terms of use, shown in About")
set(TAVRIN_PRIVACY_URL "" CACHE STRING "Address (https) of the privacy notice, shown in About")
set(TAVRIN_SUPPORT_EMAIL "" CACHE STRING "Support mail address, for contact and problem reports")

if(TAVRIN_UPDATE_SERVER STREQUAL "" AND NOT TAVRIN_UPDATE_PUBLIC_KEY STREQUAL "")
  message(FATAL_ERROR "TAVRIN_UPDATE_PUBLIC_KEY is set but TAVRIN_UPDATE_SERVER is not")
endif()
if(NOT TAVRIN_UPDATE_SERVER STREQUAL "")
  if(NOT TAVRIN_UPDATE_SERVER MATCHES "^https://[^\"\\\\ ]+$")
    message(FATAL_ERROR "TAVRIN_UPDATE_SERVER must be an https address")
  endif()
  if(NOT TAVRIN_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "TAVRIN_UPDATE_PUBLIC_KEY must be the base64 of an Ed25519 public key")
  endif()
endif()
foreach(url IN ITEMS TAVRIN_TERMS_URL TAVRIN_PRIVACY_URL)
  if(NOT ${url} STREQUAL "" AND NOT ${url} MATCHES "^https://[^\"\\\\ ]+$")
    message(FATAL_ERROR "${url} must be an https address")
  endif()
endforeach()
if(NOT TAVRIN_SUPPORT_EMAIL STREQUAL "" AND NOT TAVRIN_SUPPORT_EMAIL MATCHES "^[^@\"\\\\ /?#]+@[^@\"\\\\ /?#]+$")
  message(FATAL_ERROR "TAVRIN_SUPPORT_EMAIL must be a mail address")
endif()

# The self-updater: platform code (the HTTP client, libsodium), used by the GTK shell.
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(TAVRIN_UPDATER_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(tavrin_platform_updater STATIC
  platform/updater/updater.cpp
  platform/updater/manifest.cpp
  platform/updater/download.cpp
  platform/updater/install.cpp)
target_link_libraries(tavrin_platform_updater
  PUBLIC tavrin_options
  PRIVATE tavrin_http PkgConfig::TAVRIN_UPDATER_SODIUM nlohmann_json::nlohmann_json fmt::fmt)
if(NOT TAVRIN_UPDATE_SERVER STREQUAL "")
  target_compile_definitions(tavrin_platform_updater PRIVATE
    TAVRIN_UPDATE_SERVER="${TAVRIN_UPDATE_SERVER}"
    TAVRIN_UPDATE_PUBLIC_KEY="${TAVRIN_UPDATE_PUBLIC_KEY}")
endif()

# Against a loopback HTTP server with a key pair made by the test.
tavrin_unit_test(updater_test
  SOURCES tests/unit/updater_test.cpp
  DEPS tavrin_platform_updater tavrin_test_http_server PkgConfig::TAVRIN_UPDATER_SODIUM fmt::fmt)
