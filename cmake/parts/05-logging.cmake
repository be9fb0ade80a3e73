# Logging of the desktop application: daily files, target filter, fatal-error hook.
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

tavrin_core_module(tavrin_logging
  SOURCES kit/shared_kit/logging.cpp
  DEPS spdlog::spdlog fmt::fmt)
