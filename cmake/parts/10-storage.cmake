# Image codecs, user-facing errors, the channel type and the image store.

pkg_check_modules(TAVRIN_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TAVRIN_TIFF REQUIRED IMPORTED_TARGET libtiff-4)

tavrin_core_module(tavrin_image_codec
  SOURCES src/image_codec.cpp
  DEPS PkgConfig::TAVRIN_PNG PkgConfig::TAVRIN_TIFF)

pkg_check_modules(TAVRIN_ZLIB REQUIRED IMPORTED_TARGET zlib)
tavrin_unit_test(image_codec_test
  SOURCES tests/unit/image_codec_test.cpp
  DEPS tavrin_image_codec PkgConfig::TAVRIN_ZLIB)
