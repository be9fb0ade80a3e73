# Text helpers every other module may use: UTF-8 validity, lossy decoding,
# counting by code points, Unicode white space, decimal integers.
tavrin_core_module(tavrin_utf8 SOURCES kit/shared_kit/utf8.cpp)

tavrin_unit_test(utf8_test
  SOURCES tests/unit/utf8_test.cpp
  DEPS tavrin_utf8)
