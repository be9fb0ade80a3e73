#pragma once
// The single-instance guard of the desktop application: one instance per user
// and display. The first instance holds a lock file and listens on a socket in
// the user's private runtime folder ($XDG_RUNTIME_DIR); a later launch finds
// the lock taken, connects, says "show", waits for "ok" and exits. Without a
// usable runtime folder an abstract socket name serves instead. Peers of
// another user are never answered, and a peer is served without blocking the
// main loop.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::gtk {

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, NoAnswer, Unguarded };
  SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Primary: this is the first instance and now listens for later ones on the
  // main loop, calling `on_second_launch` for each. `runtime_dir` is the value
  // of XDG_RUNTIME_DIR (empty when unset).
  Outcome start(const std::string& display, const std::string& runtime_dir,
                std::function<void()> on_second_launch);

  // What went wrong on the way that the user should find in the log; logging
  // starts only after the guard, so the shell writes these later.
  std::vector<std::string> take_warnings();

 private:
  struct Peer;
  Outcome start_in_runtime_dir(const std::filesystem::path& dir, const std::string& name);
  Outcome start_abstract(const std::string& name);
  void listen_on(int fd);
  void drop(Peer* peer);
  static gboolean on_accept(gint fd, GIOCondition, gpointer self);
  static gboolean on_peer_input(gint fd, GIOCondition condition, gpointer peer);
  static gboolean on_peer_timeout(gpointer peer);

  int fd_ = -1;
  int lock_fd_ = -1;
  guint watch_ = 0;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::vector<std::string> warnings_;
  std::function<void()> on_second_launch_;
};

}  // namespace platform::gtk
