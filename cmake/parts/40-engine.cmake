# The clipboard engine: capture (with the desktop helpers of pboard), the clip
# writer and the paste engine, plus the in-memory desktop its tests drive.
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(TAVRIN_SODIUM REQUIRED IMPORTED_TARGET libsodium)

tavrin_core_module(tavrin_capture
  SOURCES src/pboard.cpp src/capture.cpp
  DEPS tavrin_text tavrin_platform_services tavrin_logging tavrin_db nlohmann_json::nlohmann_json fmt::fmt)

tavrin_core_module(tavrin_paste
  SOURCES src/paste.cpp
  DEPS tavrin_text tavrin_capture tavrin_image_codec tavrin_user_error tavrin_db tavrin_private_files PkgConfig::TAVRIN_SODIUM
       nlohmann_json::nlohmann_json fmt::fmt)

if(TARGET tavrin_storage)
  tavrin_core_module(tavrin_writer
    SOURCES src/writer.cpp
    DEPS tavrin_text tavrin_capture tavrin_storage tavrin_db tavrin_logging
         PkgConfig::TAVRIN_SODIUM nlohmann_json::nlohmann_json fmt::fmt)
endif()

# Not part of the core: only tests and benchmarks install these fakes.
add_library(tavrin_platform_fake STATIC platform/fake/fake_platform.cpp)
target_link_libraries(tavrin_platform_fake PUBLIC tavrin_options tavrin_platform_services)

tavrin_unit_test(pboard_test
  SOURCES tests/unit/pboard_test.cpp
  DEPS tavrin_capture tavrin_platform_fake)

tavrin_unit_test(capture_test
  SOURCES tests/unit/capture_test.cpp
  DEPS tavrin_capture tavrin_platform_fake)

tavrin_unit_test(paste_test
  SOURCES tests/unit/paste_test.cpp
  DEPS tavrin_paste tavrin_platform_fake)

if(TARGET tavrin_writer)
  tavrin_unit_test(writer_test
    SOURCES tests/unit/writer_test.cpp
    DEPS tavrin_writer tavrin_platform_fake)
  tavrin_unit_test(writer_picture_files_test
    SOURCES tests/unit/writer_picture_files_test.cpp
    DEPS tavrin_writer tavrin_platform_fake)
endif()

# Against the real X server of a private session.
if(TARGET tavrin_platform_x11)
  tavrin_session_test(capture_session_test
    SOURCES tests/integration/capture_x11_test.cpp
    DEPS tavrin_capture tavrin_paste tavrin_platform_x11)
endif()

if(TARGET tavrin_platform_x11 AND TARGET tavrin_test_receiver)
  tavrin_session_test(paste_session_test
    SOURCES tests/integration/paste_x11_test.cpp
    DEPS tavrin_paste tavrin_platform_x11 tavrin_test_receiver)
endif()

if(TARGET tavrin_writer AND TARGET tavrin_platform_x11 AND TARGET tavrin_test_receiver)
  tavrin_session_test(engine_session_test
    SOURCES tests/integration/engine_x11_test.cpp
    DEPS tavrin_writer tavrin_paste tavrin_platform_x11 tavrin_test_receiver)
endif()

if(TARGET tavrin_writer AND TARGET tavrin_platform_x11)
  add_executable(bench_engine bench/bench_engine.cpp)
  target_link_libraries(bench_engine PRIVATE tavrin_options tavrin_writer tavrin_paste
                        tavrin_platform_x11)
  target_compile_definitions(bench_engine PRIVATE TAVRIN_XSESSION="${TAVRIN_XSESSION}")
  set_target_properties(bench_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
