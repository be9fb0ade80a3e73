// Reading answers of the model service: status, JSON and the reply text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/model_kit/model_kit.hpp"

namespace {

using namespace model_kit;

// Concatenates piece the given number of times; zero or a negative count gives an empty string.
// Used to build bodies long enough that their excerpt must be cut.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One expected outcome: when text is set, the other fields are not read; otherwise code, display
// text, HTTP status and service message are all compared, and an unset optional means the error
// must carry none.
struct Expect {
  std::optional<std::string> text;  // the reply, or else the failure below
  std::string_view code = {};
  std::string message = {};
  std::optional<std::string> http_status = {};
  std::optional<std::string> service_message = {};
};

// Aggregate initialisation fills only text and leaves the failure fields at their defaults.
Expect ok(std::string text) {
  return Expect{std::move(text)};
}
// http_status and service_message default to nullopt, which is what the shape and empty-content
// failures expect; only the not-JSON and HTTP-error rows pass both.
Expect fails(std::string_view code, std::string message,
             std::optional<std::string> http_status = std::nullopt,
             std::optional<std::string> service_message = std::nullopt) {
  return Expect{std::nullopt, code, std::move(message), std::move(http_status),
                std::move(service_message)};
}

// One call of parse_response; anthropic picks which reply layout is read once the status counts as
// a success.
struct Case {
  const char* name;
  std::string status;
  std::string body;
  bool anthropic;
  Expect expect;
};

// The leading line break, two blanks and the html tag make 9 code points, and 200 more follow. The
// expected excerpt is 9 + 111 = 120 code points, with the line break turned into a blank, so the
// cut counts code points and not the three bytes each of these characters takes.
const std::string kHtmlPage = "\n  <html>" + repeat("页", 200);

// Rows follow the branch they reach: a body that does not parse as JSON is reported even with a
// 502, so that check comes before the status; a status outside 200..299 is reported next, even
// when the body holds a valid reply; only then is the text extracted. The NUL row passes length 13
// explicitly because the literal would otherwise stop at the NUL; the NUL, the escape and the
// stray byte each come back as U+FFFD in the excerpt.
const Case kCases[] = {
    // Bodies that are not JSON, whatever the status.
    // The excerpt is one printable line: a line break becomes a blank.
    {"HTML page with 200", "200 OK", kHtmlPage, false,
     fails(codes::not_json,
           "AI 响应非 JSON(HTTP 200 OK),请检查 API 地址与协议设置;响应开头:   <html>" +
               repeat("页", 111),
           "200 OK", "   <html>" + repeat("页", 111))},
    {"HTML page with 502, Anthropic style", "502 Bad Gateway", "<h1>Bad gateway</h1>", true,
     fails(codes::not_json,
           "AI 响应非 JSON(HTTP 502 Bad Gateway),请检查 API 地址与协议设置;响应开头:<h1>Bad "
           "gateway</h1>",
           "502 Bad Gateway", "<h1>Bad gateway</h1>")},
    {"empty body", "200 OK", "", false,
     fails(codes::not_json,
           "AI 响应非 JSON(HTTP 200 OK),请检查 API 地址与协议设置;响应开头:", "200 OK", "")},
    {"JSON followed by garbage", "200 OK", R"({"choices":[]} x)", false,
     fails(codes::not_json,
           R"(AI 响应非 JSON(HTTP 200 OK),请检查 API 地址与协议设置;响应开头:{"choices":[]} x)",
           "200 OK", R"({"choices":[]} x)")},
    {"NUL, escape and ill-formed bytes", "200 OK", std::string("<p>\0\x1b[1m\xff</p>", 13), false,
     fails(codes::not_json,
           "AI 响应非 JSON(HTTP 200 OK),请检查 API "
           "地址与协议设置;响应开头:<p>\uFFFD\uFFFD[1m\uFFFD</p>",
           "200 OK", "<p>\uFFFD\uFFFD[1m\uFFFD</p>")},

    // Statuses outside 200..299.
    {"401 with error.message", "401 Unauthorized",
     R"({"error":{"message":"Invalid token","type":"auth"}})", false,
     fails(codes::http_error, "AI 服务错误 HTTP 401 Unauthorized Invalid token", "401 Unauthorized",
           "Invalid token")},
    {"401 with an empty object", "401 Unauthorized", "{}", false,
     fails(codes::http_error, "AI 服务错误 HTTP 401 Unauthorized", "401 Unauthorized", "")},
    {"500 with a blank message keeps it, trims the text", "500 Internal Server Error",
     R"({"error":{"message":" \n"}})", true,
     fails(codes::http_error, "AI 服务错误 HTTP 500 Internal Server Error",
           "500 Internal Server Error", " \n")},
    {"429 whose message is no string", "429 Too Many Requests", R"({"error":{"message":42}})",
     false,
     fails(codes::http_error, "AI 服务错误 HTTP 429 Too Many Requests", "429 Too Many Requests",
           "")},
    {"404 whose error is a string", "404 Not Found", R"({"error":"nope"})", false,
     fails(codes::http_error, "AI 服务错误 HTTP 404 Not Found", "404 Not Found", "")},
    {"300 is no success", "300 Multiple Choices", R"({"choices":[{"message":{"content":"x"}}]})",
     false,
     fails(codes::http_error, "AI 服务错误 HTTP 300 Multiple Choices", "300 Multiple Choices", "")},
    {"status without a number", "OK", R"({"error":{"message":"m"}})", false,
     fails(codes::http_error, "AI 服务错误 HTTP OK m", "OK", "m")},
    {"status number beyond 16 bits", "70200 OK", R"({"choices":[{"message":{"content":"x"}}]})",
     false, fails(codes::http_error, "AI 服务错误 HTTP 70200 OK", "70200 OK", "")},

    // OpenAI style after a success status.
    {"OpenAI content is trimmed", "200 OK",
     R"({"choices":[{"message":{"role":"assistant","content":"\n  Hello, world \u3000"}}]})", false,
     ok("Hello, world")},
    {"any 2xx status is a success", "201 Created", R"({"choices":[{"message":{"content":"x"}}]})",
     false, ok("x")},
    {"unknown 2xx status is a success", "299 <unknown status code>",
     R"({"choices":[{"message":{"content":"y"}}]})", false, ok("y")},
    {"OpenAI content null", "200 OK", R"({"choices":[{"message":{"content":null}}]})", false,
     fails(codes::bad_shape, "响应缺少 choices[0].message.content")},
    {"OpenAI without choices", "200 OK", R"({"choices":[]})", false,
     fails(codes::bad_shape, "响应缺少 choices[0].message.content")},
    {"OpenAI answer that is an array", "200 OK", "[1,2]", false,
     fails(codes::bad_shape, "响应缺少 choices[0].message.content")},
    {"OpenAI content blanks and line breaks", "200 OK",
     R"({"choices":[{"message":{"content":"  \n\t\r\n "}}]})", false,
     fails(codes::empty_response, "AI 返回空内容")},
    {"Anthropic answer read as OpenAI", "200 OK", R"({"content":[{"type":"text","text":"x"}]})",
     false, fails(codes::bad_shape, "响应缺少 choices[0].message.content")},

    // Anthropic style after a success status.
    {"Anthropic blocks of other types between two text blocks", "200 OK",
     R"({"content":[{"type":"text","text":"Hello, "},)"
     R"({"type":"tool_use","id":"t1","name":"f","input":{},"text":"NO"},)"
     R"({"type":"thinking","thinking":"..."},{"type":"text","text":"world"}]})",
     true, ok("Hello, world")},
    {"Anthropic joined text is trimmed", "200 OK",
     R"({"content":[{"type":"text","text":"\n  "},{"type":"text","text":"answer \n"}]})", true,
     ok("answer")},
    {"Anthropic text blocks must hold a string under the exact type", "200 OK",
     R"({"content":[{"type":"text","text":5},{"type":"TEXT","text":"no"},{"text":"no"},)"
     R"({"type":"text","text":"yes"}]})",
     true, ok("yes")},
    {"Anthropic without content", "200 OK", R"({"id":"msg_1"})", true,
     fails(codes::empty_response, "AI 返回空内容")},
    {"Anthropic content that is no array", "200 OK", R"({"content":"text"})", true,
     fails(codes::empty_response, "AI 返回空内容")},
    {"OpenAI answer read as Anthropic", "200 OK", R"({"choices":[{"message":{"content":"x"}}]})",
     true, fails(codes::empty_response, "AI 返回空内容")},
};

// All rows run inside one test: SCOPED_TRACE adds the row name to every failure, and an ASSERT
// ends the loop at the first row whose success or failure is wrong.
TEST(ModelKitResponse, ParseResponseCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_response(c.status, c.body, c.anthropic);
    if (c.expect.text) {
      // The streamed text is built only when the assertion fails, so error() is read only when
      // result holds an error.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, *c.expect.text);
      continue;
    }
    // Likewise, *result is streamed only when the assertion fails, that is, when a value is
    // present.
    ASSERT_FALSE(result.has_value()) << *result;
    const KitError& e = result.error();
    EXPECT_EQ(e.code, c.expect.code);
    // display() is the user-facing text; for HTTP errors it appends the trimmed service message,
    // so a blank message adds nothing there while service_message keeps it untrimmed.
    EXPECT_EQ(e.display(), c.expect.message);
    EXPECT_EQ(e.http_status, c.expect.http_status);
    EXPECT_EQ(e.service_message, c.expect.service_message);
  }
}

TEST(ModelKitResponse, ExtractorsTakeParsedValues) {
  using nlohmann::json;
  // Only the first choice is read, and its content is trimmed; value_or turns a failure into a
  // question mark so the comparison still shows something.
  EXPECT_EQ(extract_openai_content(json::parse(R"({"choices":[{"message":{"content":" a "}},
                                                  {"message":{"content":"b"}}]})"))
                .value_or("?"),
            "a");
  // An empty content array gives no text, which counts as empty_response rather than bad_shape.
  EXPECT_EQ(extract_anthropic_content(json::parse(R"({"content":[]})")).error().code,
            codes::empty_response);
  // A JSON null is no object, so the OpenAI path reports bad_shape.
  EXPECT_EQ(extract_openai_content(json(nullptr)).error().code, codes::bad_shape);
}

// error_root walks the chain of causes and answers the text of the last one; an error without a
// cause answers its own text.
TEST(ModelKitErrorRoot, FollowsSourcesToTheInnermostCause) {
  const ClientError alone{"Timeout was reached"};
  EXPECT_EQ(error_root(alone), "Timeout was reached");

  const auto inner = std::make_shared<const ClientError>(ClientError{"Connection refused"});
  const auto middle = std::make_shared<const ClientError>(
      ClientError{"Failed to connect to 127.0.0.1 port 9", inner});
  const ClientError outer{"Couldn't connect to server", middle};
  // Two levels deep: outer points to middle and middle to inner, and only inner's text comes back.
  EXPECT_EQ(error_root(outer), "Connection refused");
}

}  // namespace
