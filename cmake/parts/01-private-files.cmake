# Folders and files of the data directory that only this user may read.
tavrin_core_module(tavrin_private_files SOURCES kit/shared_kit/private_files.cpp)

tavrin_unit_test(private_files_test
  SOURCES tests/unit/private_files_test.cpp
  DEPS tavrin_private_files tavrin_sqlite tavrin_storage tavrin_logging)
