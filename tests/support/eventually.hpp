#pragma once
// Waiting for an event that another thread or process brings about: the
// condition is asked again and again until it holds or the limit has passed.

#include <chrono>
#include <thread>

namespace tavrin_test {

template <typename Condition>
bool eventually(Condition&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tavrin_test
