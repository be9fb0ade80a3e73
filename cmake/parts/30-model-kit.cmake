# The model-service client: one call to an OpenAI-style or Anthropic-style
# service over the HTTP client.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)

tavrin_core_module(tavrin_model_kit
  SOURCES
    kit/model_kit/client.cpp
    kit/model_kit/http_status.cpp
    kit/model_kit/request.cpp
    kit/model_kit/response.cpp
  DEPS tavrin_text tavrin_http nlohmann_json::nlohmann_json fmt::fmt)

tavrin_unit_test(model_kit_test
  SOURCES
    tests/unit/model_kit_chat_test.cpp
    tests/unit/model_kit_request_test.cpp
    tests/unit/model_kit_response_test.cpp
    tests/unit/model_kit_status_test.cpp
  DEPS tavrin_model_kit tavrin_test_http_server)
