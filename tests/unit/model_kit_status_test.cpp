// Status texts of the model-service client.
#include <gtest/gtest.h>

#include <string>

#include "kit/model_kit/http_status.hpp"

namespace {

using namespace model_kit;

// status_text writes the number, a blank and the standard reason phrase; 299, 599 and 0 have no
// phrase and get the unknown marker instead, so the lookup goes by number and not by class.
TEST(ModelKitStatus, StatusTextIsNumberAndStandardPhrase) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {307, "307 Temporary Redirect"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(status_text(status), expected);
  }
}

}  // namespace
