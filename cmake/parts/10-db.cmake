# The history store: the sqlite kit (connection settings of the system) and the
# module db (schema, entries, tags, settings, pruning, statistics).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

tavrin_core_module(tavrin_sqlite
  SOURCES kit/shared_kit/sqlite.cpp
  DEPS tavrin_private_files PkgConfig::SQLITE3 fmt::fmt)

tavrin_core_module(tavrin_db
  SOURCES src/db.cpp src/db_clips.cpp src/db_export.cpp src/db_output.cpp src/db_prune.cpp src/db_tags.cpp src/db_stats.cpp
  DEPS tavrin_text tavrin_sqlite nlohmann_json::nlohmann_json fmt::fmt)

tavrin_unit_test(db_unit_test
  SOURCES tests/unit/db_open_test.cpp tests/unit/db_clips_test.cpp tests/unit/db_prune_test.cpp
          tests/unit/db_tags_test.cpp tests/unit/db_stats_test.cpp
  DEPS tavrin_db)

add_executable(bench_db bench/bench_db.cpp)
target_link_libraries(bench_db PRIVATE tavrin_options tavrin_db fmt::fmt)
set_target_properties(bench_db PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
