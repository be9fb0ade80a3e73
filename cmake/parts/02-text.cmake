# Text helpers every other module may use: UTF-8 validity, lossy decoding,
# counting by code points, Unicode white space, decimal integers.
tavrin_core_module(tavrin_text SOURCES kit/shared_kit/text.cpp)

tavrin_unit_test(text_test
  SOURCES tests/unit/text_test.cpp
  DEPS tavrin_text)

# The data directory of both programs.
tavrin_core_module(tavrin_data_dir SOURCES kit/shared_kit/data_dir.cpp DEPS tavrin_text)

tavrin_unit_test(data_dir_test
  SOURCES tests/unit/data_dir_test.cpp
  DEPS tavrin_data_dir)

# Compact JSON text of a value, as nlohmann writes it, for large answers.
tavrin_core_module(tavrin_json_text SOURCES kit/shared_kit/json_text.cpp
  DEPS tavrin_text nlohmann_json::nlohmann_json)

tavrin_unit_test(json_text_test
  SOURCES tests/unit/json_text_test.cpp
  DEPS tavrin_json_text)
