# The one HTTP client over libcurl, used by WebDAV sync, the model-service
# client and the self-updater.
find_package(CURL REQUIRED)

tavrin_core_module(tavrin_http
  SOURCES kit/shared_kit/http.cpp
  DEPS CURL::libcurl)

tavrin_unit_test(http_test
  SOURCES tests/unit/http_test.cpp
  DEPS tavrin_http tavrin_test_http_server)
