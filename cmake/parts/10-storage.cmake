# Image codecs, user-facing errors, the channel type and the image store.

pkg_check_modules(TAVRIN_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TAVRIN_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(TAVRIN_STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(TAVRIN_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(TAVRIN_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)

tavrin_core_module(tavrin_image_codec
  SOURCES kit/shared_kit/image_codec.cpp kit/shared_kit/image_codec_png.cpp
          kit/shared_kit/image_codec_tiff.cpp kit/shared_kit/image_codec_resample.cpp
  DEPS PkgConfig::TAVRIN_PNG PkgConfig::TAVRIN_TIFF PkgConfig::TAVRIN_STB PkgConfig::TAVRIN_DEFLATE)

# The row filters are plain byte loops: vectorized (-O3) they take a fraction of the time, and
# every copied picture not already in the stored form passes through them twice.
set_source_files_properties(kit/shared_kit/image_codec_png.cpp PROPERTIES COMPILE_OPTIONS -O3)

tavrin_unit_test(image_codec_test
  SOURCES tests/unit/image_codec_test.cpp tests/unit/image_codec_resample_test.cpp
  DEPS tavrin_image_codec PkgConfig::TAVRIN_ZLIB)

find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
tavrin_core_module(tavrin_user_error
  SOURCES kit/shared_kit/user_error.cpp
  DEPS nlohmann_json::nlohmann_json fmt::fmt)
tavrin_unit_test(user_error_test
  SOURCES tests/unit/user_error_test.cpp
  DEPS tavrin_user_error)

add_library(tavrin_channel INTERFACE)
target_link_libraries(tavrin_channel INTERFACE tavrin_options)
tavrin_unit_test(channel_test
  SOURCES tests/unit/channel_test.cpp
  DEPS tavrin_channel)

tavrin_core_module(tavrin_storage
  SOURCES src/storage.cpp
  DEPS tavrin_text tavrin_private_files tavrin_image_codec)
tavrin_unit_test(storage_test
  SOURCES tests/unit/storage_test.cpp
  DEPS tavrin_storage PkgConfig::TAVRIN_ZLIB)

add_executable(bench_storage bench/bench_storage.cpp)
target_link_libraries(bench_storage PRIVATE tavrin_options tavrin_storage PkgConfig::TAVRIN_PNG
                                            PkgConfig::TAVRIN_TIFF)
set_target_properties(bench_storage PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
