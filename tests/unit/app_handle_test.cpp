// What the application handle promises every caller: one managed object per
// type, and exactly one answer per page call.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fake/fake_app.hpp"

namespace {

using nlohmann::json;

struct Holder {
  int value = 0;
};

// manage accepts only the first object of a type; a second is refused, state keeps returning the
// first, and an unmanaged type gives nullptr.
TEST(ManagedState, KeepsTheFirstObjectOfEachType) {
  platform::fake::FakeApp app;
  EXPECT_EQ(app.state<Holder>(), nullptr);
  auto first = std::make_shared<Holder>(Holder{1});
  EXPECT_TRUE(app.manage(first));
  EXPECT_FALSE(app.manage(std::make_shared<Holder>(Holder{2})));
  EXPECT_EQ(app.state<Holder>(), first);
  EXPECT_EQ(app.state<int>(), nullptr);
}

// The mutex is needed because a responder may be answered from several threads at once.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, json>> got;
  platform::Responder responder() {
    return platform::Responder([this](bool ok, const json& v) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, v);
    });
  }
};

// Copies share one answered state: the copy's resolve wins, and the later reject and resolve on
// `r` are dropped.
TEST(Responder, TakesOnlyTheFirstAnswerFromAnyCopy) {
  Answers a;
  {
    auto r = a.responder();
    auto copy = r;
    copy.resolve(5);
    r.reject("late");
    r.resolve(6);
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(a.got, (std::vector<std::pair<bool, json>>{{true, 5}}));
}

// When the last copy is destroyed unanswered, the callback gets a rejection with "no answer".
TEST(Responder, RejectsAsNoAnswerWhenTheLastCopyGoesUnanswered) {
  Answers a;
  {
    auto r = a.responder();
    auto copy = r;
    EXPECT_FALSE(copy.answered());
  }
  EXPECT_EQ(a.got, (std::vector<std::pair<bool, json>>{{false, "no answer"}}));
}

// Fifty rounds raise the chance of a real race; each thread holds its own copy, yet exactly one
// resolve is delivered.
TEST(Responder, RacingThreadsDeliverOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Answers a;
    {
      auto r = a.responder();
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) threads.emplace_back([r, t] { r.resolve(t); });
      for (auto& t : threads) t.join();
    }
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.got[0].first);
  }
}

}  // namespace
