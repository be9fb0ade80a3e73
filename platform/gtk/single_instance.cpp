/*
 * Decides at startup whether this process is the first instance for its user and display, and
 * otherwise passes the launch to the instance that is. start uses a socket file guarded by a lock
 * file when the runtime folder is private, and an abstract socket name otherwise. Each route ends
 * by listening (Primary), handing over through hand_over, or giving up. While listening, on_accept
 * admits same-user peers into peers_, each with an input watch and a timeout, and whichever fires
 * first calls drop. Warnings wait in warnings_ until take_warnings hands them out.
 */
#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace platform::gtk {
namespace {

// A later launch that says nothing within this time is dropped.
constexpr guint kPeerTimeoutMs = 2000;
// More waiting peers than this are turned away at once.
constexpr std::size_t kMaxPeers = 16;

// Owns one descriptor and closes it at scope end unless release() took it. An Fd(-1) closes
// nothing, so a caller can create it empty and fill its fd field later, as connect_to does.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// "tavrin_app-<uid>-<display>"; ":0.0" and ":0" are the same display.
std::string guard_name(const std::string& display) {
  // Worked example: ":0.0" has its last ':' at 0 and a '.' at 2, so d becomes ":0", the same as
  // for ":0". The ':' then turns into '_', giving "...-<uid>-_0". A display with no colon is kept
  // whole.
  std::string name = fmt::format("tavrin_app-{}-", ::getuid());
  std::string_view d = display;
  if (auto colon = d.rfind(':'); colon != std::string_view::npos) {
    if (auto dot = d.find('.', colon); dot != std::string_view::npos) d = d.substr(0, dot);
  }
  for (char c : d) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// Returns nothing when the path and its terminating zero would not fit in sun_path, so the caller
// can fall back to an abstract name. The length counts the header, the path and that zero byte.
std::optional<Address> path_address(const std::filesystem::path& path) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(a.addr.sun_path)) return std::nullopt;
  std::memcpy(a.addr.sun_path, p.data(), p.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
  return a;
}

// sun_path[0] stays zero from value-initialisation, which marks the name as abstract. The length
// covers exactly that zero and n name bytes, because abstract names are not zero-terminated and
// any trailing byte would become part of the name.
Address abstract_address(const std::string& name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  // Abstract name: nothing on disk, gone with the process.
  const auto n = std::min(name.size(), sizeof(a.addr.sun_path) - 1);
  std::memcpy(a.addr.sun_path + 1, name.data(), n);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

// SO_PEERCRED gives the credentials of the process at the other end of a connected Unix socket. A
// failed query gives nullopt, which never equals getuid(), so callers treat that peer as a
// stranger.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

void set_timeout(int fd, int option, int ms) {
  // Splits milliseconds into seconds and microseconds: 5000 becomes {5, 0}, and 2500 becomes {2,
  // 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// Reads one byte at a time so nothing after the newline is consumed. It stops at a newline, end of
// stream, an error or timeout, or 64 bytes. The reply "ok\n" therefore yields "ok".
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE. Any zero or negative return fails the whole write.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The runtime folder is ours alone only when it is a real folder of this
// user that nobody else may enter.
bool private_folder(const std::filesystem::path& dir) {
  // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR. Any group or other
  // permission bit is rejected: 0700 passes, 0755 fails.
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Refused covers both "no socket" and "nobody listening yet", so callers retry it. NotOurs means
// the listener runs as another uid.
enum class Handshake { Connected, Refused, NotOurs };

// The later launch's side: hands over to the instance listening at `address`.
SingleInstance::Outcome hand_over(int fd) {
  // Both directions get five-second limits so a hung instance cannot block this launch for good.
  // On a timeout, read_line returns short and the comparison with "ok" fails.
  set_timeout(fd, SO_RCVTIMEO, 5000);
  set_timeout(fd, SO_SNDTIMEO, 5000);
  if (write_all(fd, "show\n") && read_line(fd) == "ok") return SingleInstance::Outcome::HandedOver;
  std::fprintf(stderr, "tavrin_app: the running instance did not answer\n");
  return SingleInstance::Outcome::NoAnswer;
}

// Fills the caller's Fd, so the socket is closed when the caller's scope ends, whatever the
// outcome.
Handshake connect_to(const Address& address, Fd& client) {
  client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.fd < 0) return Handshake::Refused;
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0)
    return Handshake::Refused;
  return peer_uid(client.fd) == ::getuid() ? Handshake::Connected : Handshake::NotOurs;
}

}  // namespace

// One connection from a later launch, owned by peers_. guard lets the static callbacks reach the
// instance. input and timeout are GLib source ids, and each is zero once removed. line collects
// the received bytes.
struct SingleInstance::Peer {
  SingleInstance* guard = nullptr;
  int fd = -1;
  guint input = 0;
  guint timeout = 0;
  std::string line;
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
  while (!peers_.empty()) drop(peers_.back().get());
  if (watch_) g_source_remove(watch_);
  if (fd_ >= 0) ::close(fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::vector<std::string> SingleInstance::take_warnings() {
  return std::exchange(warnings_, {});
}

SingleInstance::Outcome SingleInstance::start(const std::string& display,
                                              const std::string& runtime_dir,
                                              std::function<void()> on_second_launch) {
  // The callback is stored before any socket listens, so on_accept never sees it unset. An empty
  // runtime_dir goes straight to the abstract name with no warning.
  on_second_launch_ = std::move(on_second_launch);
  const std::string name = guard_name(display);
  if (!runtime_dir.empty()) {
    if (private_folder(runtime_dir)) return start_in_runtime_dir(runtime_dir, name);
    warnings_.push_back(fmt::format(
        "single instance: XDG_RUNTIME_DIR {} is not a private folder of this user, using an "
        "abstract socket name",
        runtime_dir));
  }
  return start_abstract(name);
}

SingleInstance::Outcome SingleInstance::start_in_runtime_dir(const std::filesystem::path& dir,
                                                             const std::string& name) {
  const auto socket_path = dir / (name + ".sock");
  const auto address = path_address(socket_path);
  if (!address) {
    warnings_.push_back(
        fmt::format("single instance: {} is too long for a socket, using an abstract socket name",
                    socket_path.string()));
    return start_abstract(name);
  }
  // The lock decides who is first; it dies with its holder, so a crash leaves
  // nothing that keeps the next start from running.
  Fd lock(::open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) {
    warnings_.push_back(fmt::format("single instance: cannot open the lock in {}: {}", dir.string(),
                                    std::strerror(errno)));
    return Outcome::Unguarded;
  }
  // A non-blocking exclusive lock: success means no live instance holds it. The old socket file
  // must be unlinked, because bind fails on an existing path.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(socket_path.c_str());  // left by an instance that crashed
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.fd < 0 ||
        ::bind(server.fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length) !=
            0 ||
        ::listen(server.fd, 8) != 0) {
      warnings_.push_back(fmt::format("single instance: cannot listen on {}: {}",
                                      socket_path.string(), std::strerror(errno)));
      return Outcome::Unguarded;
    }
    // The guard keeps the lock and socket only after bind and listen succeed. On any failure the
    // Fd destructors close both, which frees the lock again.
    lock_fd_ = lock.release();
    listen_on(server.release());
    return Outcome::Primary;
  }
  // EWOULDBLOCK means another process holds the lock. Any other error leaves this process running
  // unguarded.
  if (errno != EWOULDBLOCK) {
    warnings_.push_back(
        fmt::format("single instance: cannot lock in {}: {}", dir.string(), std::strerror(errno)));
    return Outcome::Unguarded;
  }
  // Another instance holds the lock; it may still be on its way to listening.
  for (int attempt = 0; attempt < 40; ++attempt) {
    Fd client(-1);
    switch (connect_to(*address, client)) {
      case Handshake::Connected:
        return hand_over(client.fd);
      case Handshake::NotOurs:  // cannot happen in a private folder; never answer it
        return Outcome::NoAnswer;
      case Handshake::Refused:
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
  std::fprintf(stderr, "tavrin_app: the running instance did not answer\n");
  return Outcome::NoAnswer;
}

// No lock here: bind decides who is first. EADDRINUSE means the name is held, so this side
// connects. A refused connect means the holder is between bind and listen, or is closing. In that
// case it waits 50 ms and retries, up to 20 times, about one second.
SingleInstance::Outcome SingleInstance::start_abstract(const std::string& name) {
  const Address address = abstract_address(name);
  // Repeated bind-or-connect covers an instance that is starting or ending.
  for (int attempt = 0; attempt < 20; ++attempt) {
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.fd < 0) return Outcome::Unguarded;
    if (::bind(server.fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0 &&
        ::listen(server.fd, 8) == 0) {
      listen_on(server.release());
      return Outcome::Primary;
    }
    if (errno != EADDRINUSE) return Outcome::Unguarded;
    Fd client(-1);
    switch (connect_to(address, client)) {
      case Handshake::Connected:
        return hand_over(client.fd);
      case Handshake::NotOurs:
        // Anyone may take an abstract name: only an instance of our own user counts.
        warnings_.push_back("single instance: the guard name is held by another user");
        return Outcome::Unguarded;
      case Handshake::Refused:
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
  return Outcome::Unguarded;
}

void SingleInstance::listen_on(int fd) {
  fd_ = fd;
  // The source id is kept so the destructor can remove the watch.
  watch_ = g_unix_fd_add(fd_, G_IO_IN, on_accept, this);
}

// Accepts in a loop until accept4 fails, which on the non-blocking socket includes an empty
// backlog. One wakeup thus takes every pending connection, and the watch stays. Strangers and
// connections past kMaxPeers are closed by the Fd destructor on continue.
gboolean SingleInstance::on_accept(gint fd, GIOCondition, gpointer self) {
  auto* guard = static_cast<SingleInstance*>(self);
  for (;;) {
    Fd accepted(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.fd < 0) return G_SOURCE_CONTINUE;
    if (peer_uid(accepted.fd) != ::getuid() || guard->peers_.size() >= kMaxPeers) continue;
    auto peer = std::make_unique<Peer>();
    peer->guard = guard;
    peer->fd = accepted.release();
    // HUP and ERR also wake the callback, so a peer that hangs up is dropped at once rather than
    // at its timeout.
    peer->input = g_unix_fd_add(peer->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                on_peer_input, peer.get());
    peer->timeout = g_timeout_add(kPeerTimeoutMs, on_peer_timeout, peer.get());
    guard->peers_.push_back(std::move(peer));
  }
}

// Reads whatever is available without blocking. EAGAIN or EINTR keeps the watch. End of stream, an
// error, a complete line, or more than 64 bytes without a newline drops the peer. Only a first
// line of exactly "show" calls the callback and gets "ok"; anything else is closed unanswered.
gboolean SingleInstance::on_peer_input(gint fd, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  char buffer[64];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) break;  // gone, or failed
    peer->line.append(buffer, static_cast<std::size_t>(n));
    if (auto end = peer->line.find('\n'); end != std::string::npos) {
      if (peer->line.compare(0, end, "show") == 0) {
        if (peer->guard->on_second_launch_) peer->guard->on_second_launch_();
        // Three bytes into an empty socket buffer: this never has to wait.
        (void)!::send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      break;
    }
    if (peer->line.size() > 64) break;
  }
  peer->input = 0;  // removed by the return below
  peer->guard->drop(peer);
  return G_SOURCE_REMOVE;
}

gboolean SingleInstance::on_peer_timeout(gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  peer->timeout = 0;  // removed by the return below
  peer->guard->drop(peer);
  return G_SOURCE_REMOVE;
}

// erase_if destroys the Peer, so callers must not touch it afterwards; every caller returns right
// after drop.
void SingleInstance::drop(Peer* peer) {
  if (peer->input) g_source_remove(peer->input);
  if (peer->timeout) g_source_remove(peer->timeout);
  if (peer->fd >= 0) ::close(peer->fd);
  std::erase_if(peers_, [peer](const auto& p) { return p.get() == peer; });
}

}  // namespace platform::gtk
