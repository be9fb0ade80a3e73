// The GTK shell in a private X session: the engine's long run of large answers
// (minutes on a busy machine), in a session of its own beside the other groups.
#include <chrono>
#include <cstddef>

#include <fmt/format.h>

#include "tests/integration/app_shell_support.hpp"

namespace app_shell_test {
namespace {

// Answers of the sizes a long history gives, one after another while the page
// waits for each, as the main page's list loads are: every one arrives whole
// and the web engine's heap stays sound.
TEST(LargeAnswers, InARowLeaveTheEngineSound) {
  for (const std::size_t bytes : {100'000, 300'000, 3'000'000, 30'000'000}) {
    SCOPED_TRACE(bytes);
    const auto whole = js("main",
                          fmt::format(R"(
      let whole = 0;
      for (let i = 0; i < 50; ++i) {{
        const reply = await window.webkit.messageHandlers.tavrin.postMessage(
            {{cmd: 'sized', args: {{bytes: {0}}}}});
        const text = JSON.parse(reply).ok;
        if (text.length === {0} && text[0] === 's' && text[{0} - 1] === 's') whole += 1;
      }}
      return whole;)",
                                      bytes),
                          std::chrono::minutes(5));
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(*whole, 50);
  }
}

}  // namespace
}  // namespace app_shell_test

int main(int argc, char** argv) {
  return app_shell_test::run_in_shell(argc, argv);
}
