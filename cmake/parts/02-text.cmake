# Text helpers every other module may use: UTF-8 validity, lossy decoding,
# counting by code points, Unicode white space, decimal integers.
tavrin_core_module(tavrin_text SOURCES kit/shared_kit/text.cpp)

tavrin_unit_test(text_test
  SOURCES tests/unit/text_test.cpp
  DEPS tavrin_text)
