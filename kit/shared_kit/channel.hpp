#pragma once
// A small multi-producer, single-consumer channel. Bounded channels make a sender wait while
// full; unbounded ones never do. The channel closes when close() is called or when every
// sender is gone; the receiver still gets what was sent before, then learns it is closed.
// Once the receiver is gone or the channel is closed, send answers false.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace channel {

enum class RecvError { timeout, closed };

namespace detail {

template <typename T>
struct State {
  explicit State(std::optional<std::size_t> cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // an item arrived, or the channel closed
  std::condition_variable writable;  // room freed, or nobody receives any more
  std::deque<T> items;
  std::optional<std::size_t> capacity;  // none: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;

  bool open_for_receiver() const { return !closed && senders > 0; }
  bool open_for_sender() const { return !closed && receiver_alive; }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    readable.notify_all();
    writable.notify_all();
  }
};

}  // namespace detail

template <typename T>
class Receiver;

// A sending handle. Copying it clones the handle: the channel stays open for the receiver as
// long as any handle lives.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Waits while a bounded channel is full. False when the value cannot be delivered: the
  // receiver is gone, the channel is closed, or this handle is empty (moved from).
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [this] {
      return !state_->open_for_sender() || !state_->capacity ||
             state_->items.size() < *state_->capacity;
    });
    if (!state_->open_for_sender()) return false;
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Closes the channel for every handle.
  void close() {
    if (state_) state_->close();
  }

 private:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// The one receiving handle; move-only. Dropping it makes every send answer false.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Waits for the next value; none once the channel is closed and drained.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(
        lock, [this] { return !state_->items.empty() || !state_->open_for_receiver(); });
    return take(lock);
  }

  // Waits at most `timeout` for the next value.
  template <typename Rep, typename Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::unexpected(RecvError::closed);
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->readable.wait_for(
        lock, timeout, [this] { return !state_->items.empty() || !state_->open_for_receiver(); });
    if (!ready) return std::unexpected(RecvError::timeout);
    std::optional<T> value = take(lock);
    if (!value) return std::unexpected(RecvError::closed);
    return std::move(*value);
  }

  // recv_for without telling a time-out from a closed channel.
  template <typename Rep, typename Period>
  std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    auto received = recv_for(timeout);
    if (!received) return std::nullopt;
    return std::move(*received);
  }

  // Closes the channel: senders fail from now on; values already sent can still be received.
  void close() {
    if (state_) state_->close();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// A channel holding at most `capacity` values (a capacity of 0 is taken as 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::State<T>>(std::nullopt);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace channel
