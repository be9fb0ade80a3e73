# Logging of the desktop application: daily files, target filter, fatal-error hook.
find_package(fmt REQUIRED)

tavrin_core_module(tavrin_logging
  SOURCES kit/shared_kit/logging.cpp kit/shared_kit/logging_format.cpp
          kit/shared_kit/logging_filter.cpp kit/shared_kit/logging_files.cpp
          kit/shared_kit/logging_writer.cpp kit/shared_kit/logging_fatal.cpp
  DEPS tavrin_text tavrin_private_files fmt::fmt)

tavrin_unit_test(tavrin_logging_test
  SOURCES tests/unit/logging_format_test.cpp tests/unit/logging_files_test.cpp
          tests/unit/logging_process_test.cpp
  DEPS tavrin_logging)
