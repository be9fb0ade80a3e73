// The short-lived serving form: the copy outlives the process that made it,
// until another program copies.

#include <gtest/gtest.h>

#include "tests/integration/x11_test_support.hpp"

namespace {

using namespace x11_test;

TEST(ShortLivedCopy, KeepsServingAfterItsParentExitedUntilSomeoneElseCopies) {
  auto copy = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "kept after exit"},
                                  ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
  ASSERT_TRUE(copy);
  // The serving child holds none of the caller's streams: output ends with the parent.
  EXPECT_EQ(copy->read_to_end(5s), "copied\n");
  EXPECT_EQ(copy->wait_exit(5s), 0);

  DisplayPtr d = connect();
  const Window server = clipboard_owner(d.get());
  ASSERT_NE(server, static_cast<Window>(None));
  EXPECT_EQ(xclip_paste(), "kept after exit");
  EXPECT_EQ(xclip_paste("STRING"), "kept after exit");
  EXPECT_EQ(xclip_paste(), "kept after exit");

  auto other = xclip_copy("someone else");
  ASSERT_TRUE(other);
  // The server's window goes away with its connection when it ends.
  EXPECT_TRUE(eventually([&] { return !window_exists(d.get(), server); }));
  EXPECT_EQ(xclip_paste(), "someone else");
}

TEST(ShortLivedCopy, ASecondCopyReplacesTheFirstServer) {
  auto first = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "first"}, ChildProcess::Stream::Null,
                                   ChildProcess::Stream::Null);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->wait_exit(5s), 0);
  DisplayPtr d = connect();
  const Window first_server = clipboard_owner(d.get());

  auto second = ChildProcess::spawn({TAVRIN_SHORT_LIVED_COPY, "second"}, ChildProcess::Stream::Null,
                                    ChildProcess::Stream::Null);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->wait_exit(5s), 0);
  EXPECT_EQ(xclip_paste(), "second");
  EXPECT_TRUE(eventually([&] { return !window_exists(d.get(), first_server); }));

  auto other = xclip_copy("done");
  ASSERT_TRUE(other);
}

}  // namespace
