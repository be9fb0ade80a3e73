# The model-service key item in the system keychain, shared by the settings
# commands and the model actions.
tavrin_core_module(tavrin_model_key
  SOURCES src/model_key.cpp
  DEPS tavrin_db tavrin_text tavrin_platform_services)

tavrin_unit_test(model_key_test
  SOURCES tests/unit/model_key_test.cpp
  DEPS tavrin_model_key tavrin_platform_fake_secret)
