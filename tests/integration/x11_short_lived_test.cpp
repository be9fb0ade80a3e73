// The short-lived serving form: the copy outlives the process that made it,
// until another program copies.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/integration/x11_test_support.hpp"

namespace {

using namespace x11_test;

// The copy program's processes still running on our display, found by their
// executable and their DISPLAY (other sessions may run the same test).
std::vector<pid_t> copies_on_this_display() {
  const auto program = std::filesystem::canonical(TAVRIN_SHORT_LIVED_COPY);
  const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) != program) continue;
    std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ_file, variable, '\0')) {
      if (variable == display) found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Where each open descriptor of a process points.
std::map<int, std::string> open_files(pid_t pid) {
  std::map<int, std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    files[std::stoi(entry.path().filename())] =
        std::filesystem::read_symlink(entry.path(), error).string();
  }
  return files;
}

TEST(ShortLivedCopy, KeepsServingAfterItsParentExitedUntilSomeoneElseCopies) {
  auto copy = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "kept after exit"},
                                  ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
  ASSERT_TRUE(copy);
  // The serving child holds none of the caller's streams: output ends with the parent.
  EXPECT_EQ(copy->read_to_end(20s), "copied\n");
  EXPECT_EQ(copy->wait_exit(20s), 0);

  DisplayPtr d = connect();
  const Window server = clipboard_owner(d.get());
  ASSERT_NE(server, static_cast<Window>(None));
  EXPECT_EQ(xclip_paste(), "kept after exit");
  EXPECT_EQ(xclip_paste("STRING"), "kept after exit");
  EXPECT_EQ(xclip_paste(), "kept after exit");

  // A detached server holding only its X connection and /dev/null.
  const auto servers = copies_on_this_display();
  ASSERT_EQ(servers.size(), 1u);
  const pid_t pid = servers.front();
  EXPECT_NE(pid, copy->pid());
  EXPECT_NE(getsid(pid), getsid(0));
  auto files = open_files(pid);
  EXPECT_EQ(files.size(), 4u);
  for (int standard : {0, 1, 2}) EXPECT_EQ(files[standard], "/dev/null") << standard;

  auto other = xclip_copy("someone else");
  ASSERT_TRUE(other);
  // The server's window goes away with its connection when it ends.
  EXPECT_TRUE(eventually([&] { return !window_exists(d.get(), server); }));
  EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; }));
  EXPECT_EQ(xclip_paste(), "someone else");
}

TEST(ShortLivedCopy, ServesLargeTextIncrementally) {
  std::string text(700 * 1024, 'x');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
  auto copy = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "-"}, ChildProcess::Stream::Pipe,
                                  ChildProcess::Stream::Null);
  ASSERT_TRUE(copy);
  copy->write_stdin(text);
  copy->close_stdin();
  ASSERT_EQ(copy->wait_exit(20s), 0);
  auto first = xclip_paste();
  auto second = xclip_paste();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first == text);
  EXPECT_TRUE(*second == text);
  auto other = xclip_copy("done");
  ASSERT_TRUE(other);
}

TEST(ShortLivedCopy, ASecondCopyReplacesTheFirstServer) {
  auto first = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "first"}, ChildProcess::Stream::Null,
                                   ChildProcess::Stream::Null);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->wait_exit(20s), 0);
  DisplayPtr d = connect();
  const Window first_server = clipboard_owner(d.get());

  auto second = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "second"}, ChildProcess::Stream::Null,
                                    ChildProcess::Stream::Null);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->wait_exit(20s), 0);
  EXPECT_EQ(xclip_paste(), "second");
  EXPECT_TRUE(eventually([&] { return !window_exists(d.get(), first_server); }));

  auto other = xclip_copy("done");
  ASSERT_TRUE(other);
}

}  // namespace
