// The GTK shell in a private X session: a page whose load stalls in the web
// process is loaded again in a new one, with the other pages. Its own session,
// since the case stops the web process every page of the shell shares.
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "bench/process_tree.hpp"
#include "tests/integration/app_shell_support.hpp"

namespace app_shell_test {
namespace {

// The web process this process started: a child named by its program.
std::optional<pid_t> web_process() {
  for (pid_t kid : bench::children_of(::getpid()))
    if (bench::read_file("/proc/" + std::to_string(kid) + "/comm").starts_with("WebKitWebProces"))
      return kid;
  return std::nullopt;
}

TEST(StalledLoad, IsStartedAgainInANewWebProcess) {
  ASSERT_TRUE(spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }));
  const auto stalled = web_process();
  ASSERT_TRUE(stalled);
  // Held still, as a web process that has gone away unnoticed would be: the
  // new page's load cannot finish in it.
  ASSERT_EQ(::kill(*stalled, SIGSTOP), 0);
  auto made = g_app->create_window({.label = "late", .url = "index.html", .title = "Late"});
  ASSERT_TRUE(made) << made.error();
  const bool loaded = spin_until([] { return platform::gtk::page_loaded(*g_app, "late"); },
                                 std::chrono::minutes(2));
  ::kill(*stalled, SIGCONT);  // if it still runs, so it can end
  ASSERT_TRUE(loaded) << "the page never loaded";
  const auto now = web_process();
  ASSERT_TRUE(now);
  EXPECT_NE(*now, *stalled);
  // The pages of the old process come back with it.
  EXPECT_TRUE(spin_until([] {
    auto r = js("main", "return document.readyState;");
    return r && *r == "complete";
  }));
}

}  // namespace
}  // namespace app_shell_test

int main(int argc, char** argv) {
  return app_shell_test::run_in_shell(argc, argv);
}
