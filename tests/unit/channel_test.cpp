/*
 * Checks the channel's sender and receiver handles, bounded and unbounded: delivery order, closing
 * once the last sender is gone, full bounded sends that wait, close() from either side, timed
 * receives that tell a timeout from a closed channel, and empty handles. Blocking calls run in
 * std::async tasks, and finishes bounds every wait so a hang shows as a failed check with a
 * message rather than a stuck run.
 */
#include "kit/shared_kit/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using channel::RecvError;

// Long enough that a wait which should end never looks stuck on a loaded machine.
constexpr auto kGenerous = 10s;

// launch::async forces a new thread, so a blocking send runs at once instead of deferred until
// get().
template <typename F>
auto run_async(F f) {
  return std::async(std::launch::async, std::move(f));
}

template <typename Future>
bool finishes(Future& future, std::chrono::milliseconds within = kGenerous) {
  return future.wait_for(within) == std::future_status::ready;
}

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderIsGone) {
  for (bool bounded : {false, true}) {
    // Capacity 4 makes the bounded producer wait often on the 1000 values, while the same
    // expectations hold for both kinds.
    auto [tx, rx] = bounded ? channel::bounded<int>(4) : channel::unbounded<int>();
    // The sender moves into the body so that it is gone when the body returns.
    auto producer = run_async([tx = std::move(tx)]() mutable {
      auto mine = std::move(tx);
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(mine.send(i));
    });
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.recv(), i) << (bounded ? "bounded" : "unbounded");
    ASSERT_TRUE(finishes(producer));
    // After the close, recv gives an empty optional and recv_for reports closed rather than
    // timeout.
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::closed);
  }
}

TEST(Channel, ValuesSentBeforeTheLastSenderLeftAreStillReceived) {
  auto [tx, rx] = channel::unbounded<std::unique_ptr<int>>();
  ASSERT_TRUE(tx.send(std::make_unique<int>(7)));
  ASSERT_TRUE(tx.send(std::make_unique<int>(8)));
  { auto gone = std::move(tx); }
  auto first = rx.recv_for(0ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, 7);
  EXPECT_EQ(*rx.recv().value(), 8);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, StaysOpenWhileAnyClonedSenderLives) {
  auto [tx, rx] = channel::unbounded<int>();
  // Copy construction and copy assignment both make senders that keep the channel open.
  std::optional<channel::Sender<int>> clone(tx);
  channel::Sender<int> assigned;
  assigned = *clone;
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::timeout);
  clone.reset();
  // Two of three senders are gone and the channel still only times out.
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::timeout);
  ASSERT_TRUE(assigned.send(3));

  auto receiver = run_async([&rx] {
    std::vector<int> got;
    while (auto v = rx.recv()) got.push_back(*v);
    return got;
  });
  // The receiver is still blocked 50 ms on, with one sender left.
  EXPECT_FALSE(finishes(receiver, 50ms)) << "closed with a sender still alive";
  { auto gone = std::move(assigned); }
  ASSERT_TRUE(finishes(receiver)) << "a receiver waiting for a value did not see the close";
  EXPECT_EQ(receiver.get(), std::vector<int>{3});
}

TEST(Channel, BoundedSenderWaitsWhileFull) {
  auto [tx, rx] = channel::bounded<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  // tx is captured by reference; send(3) waits because both slots are taken.
  auto blocked = run_async([&tx] { return tx.send(3); });
  EXPECT_FALSE(finishes(blocked, 50ms)) << "send went through on a full channel";
  // One receive frees one slot, which must release the blocked sender.
  EXPECT_EQ(rx.recv(), 1);
  ASSERT_TRUE(finishes(blocked));
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, UnboundedSenderNeverWaits) {
  auto [tx, rx] = channel::unbounded<int>();
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(tx.send(i));
  EXPECT_EQ(rx.recv(), 0);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneEvenWhileWaitingForRoom) {
  auto [tx, rx] = channel::bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  // Capacity 1 is already full, so this send waits until the receiver leaves.
  auto blocked = run_async([&tx] { return tx.send(2); });
  EXPECT_FALSE(finishes(blocked, 50ms));
  { auto gone = std::move(rx); }
  ASSERT_TRUE(finishes(blocked)) << "a waiting sender was not woken when the receiver left";
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(tx.send(3));
}

TEST(Channel, CloseEndsSendingAndWakesBothSides) {
  struct Case {
    const char* name;
    bool close_from_sender;
  };
  for (const Case& c : {Case{"closed by a sender", true}, Case{"closed by the receiver", false}}) {
    auto [tx, rx] = channel::bounded<int>(1);
    // The copy keeps a sender alive, so only close() can end the channel.
    auto keeper = tx;  // a live sender: only close() may end the channel
    auto waiting_receiver = run_async([&rx] { return rx.recv(); });
    EXPECT_FALSE(finishes(waiting_receiver, 20ms)) << c.name;
    ASSERT_TRUE(tx.send(5));
    ASSERT_TRUE(finishes(waiting_receiver));
    EXPECT_EQ(waiting_receiver.get(), 5);

    // 6 fills the single slot, so the keeper's send of 7 must wait until the close wakes it with
    // failure.
    ASSERT_TRUE(tx.send(6));
    auto waiting_sender = run_async([&keeper] { return keeper.send(7); });
    EXPECT_FALSE(finishes(waiting_sender, 20ms)) << c.name;
    if (c.close_from_sender)
      tx.close();
    else
      rx.close();
    ASSERT_TRUE(finishes(waiting_sender)) << c.name;
    EXPECT_FALSE(waiting_sender.get()) << c.name;
    EXPECT_FALSE(tx.send(8)) << c.name;
    // Closing keeps values already queued: 6 is still received, then the channel reports closed.
    EXPECT_EQ(rx.recv(), 6) << c.name << ": a value sent before the close was lost";
    EXPECT_EQ(rx.recv(), std::nullopt) << c.name;
    EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::closed) << c.name;
  }
}

TEST(Channel, TimedReceiveTellsValueFromTimeoutFromClosed) {
  auto [tx, rx] = channel::unbounded<int>();
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::timeout);
  EXPECT_EQ(rx.recv_timeout(10ms), std::nullopt);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(rx.recv_for(10ms).value(), 1);
  auto late = run_async([&tx] {
    std::this_thread::sleep_for(30ms);
    return tx.send(2);
  });
  EXPECT_EQ(rx.recv_for(kGenerous).value(), 2) << "a value arriving during the wait was missed";
  EXPECT_TRUE(late.get());
  tx.close();
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::closed);
}

TEST(Channel, ManyProducersLoseNothingAndKeepTheirOwnOrder) {
  // Eight producers push 2000 values each through 16 slots; next[p] checks each producer's values
  // arrive in its own order.
  constexpr int kProducers = 8, kEach = 2000;
  auto [tx, rx] = channel::bounded<std::pair<int, int>>(16);
  std::vector<std::future<void>> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(run_async([p, clone = tx]() mutable {
      auto mine = std::move(clone);
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(mine.send({p, i}));
    }));
  { auto gone = std::move(tx); }
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto item = rx.recv()) {
    ASSERT_EQ(item->second, next[item->first]++) << "producer " << item->first;
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
  for (auto& producer : producers) producer.get();
}

TEST(Channel, EmptyHandlesFailQuietly) {
  channel::Sender<int> sender;
  channel::Receiver<int> receiver;
  EXPECT_FALSE(sender.send(1));
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.recv_for(1ms).error(), RecvError::closed);
  auto [tx, rx] = channel::unbounded<int>();
  auto moved = std::move(tx);
  // A moved-from sender behaves as an empty one, while the handle it moved into still works.
  EXPECT_FALSE(tx.send(1));  // NOLINT(bugprone-use-after-move): the moved-from handle is empty
  EXPECT_TRUE(moved.send(2));
}

}  // namespace
