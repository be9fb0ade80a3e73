# Shared settings and helpers for the per-area fragments in cmake/parts/.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# GoogleTest comes with the test tools (scripts/install-deps --tests). Without
# it the test programs stay out of the default build (CMakeLists.txt), so
# `make run` builds the programs on the build set of packages alone.
find_package(GTest)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: the tests are not built (scripts/install-deps --tests)")
  foreach(gtest_target gtest gtest_main gmock gmock_main)
    add_library(GTest::${gtest_target} INTERFACE IMPORTED)
  endforeach()
endif()

add_library(tavrin_options INTERFACE)
target_include_directories(tavrin_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_options(tavrin_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
target_link_libraries(tavrin_options INTERFACE Threads::Threads)

set(TAVRIN_XSESSION ${CMAKE_SOURCE_DIR}/scripts/xsession)

# tavrin_core_module(<name> SOURCES ... [DEPS ...])
# A static library of the core. DEPS are public link dependencies; none of them
# may be an X11, GTK, GLib or WebKit library.
function(tavrin_core_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC tavrin_options ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_CORE_MODULES ${name})
endfunction()

# tavrin_unit_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest binary whose cases CTest runs one by one. Unit tests never see a
# display: DISPLAY is cleared for them.
function(tavrin_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tavrin_options ${T_DEPS} GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_UNIT_TESTS ${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "DISPLAY=;WAYLAND_DISPLAY=")
endfunction()

# tavrin_session_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds])
# A GoogleTest binary run as one CTest test inside its own private X session
# (scripts/xsession): its own Xvfb, window manager, D-Bus and keyring, so
# clipboard tests of different binaries never meet on one CLIPBOARD.
function(tavrin_session_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tavrin_options ${T_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${TAVRIN_XSESSION} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS session TIMEOUT ${T_TIMEOUT})
endfunction()
