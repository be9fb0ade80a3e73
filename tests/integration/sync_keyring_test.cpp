// The keychain store on the Secret Service: against the unlocked
// gnome-keyring of the private test session, and in child processes on a
// private D-Bus of their own: without any keyring service, with a locked
// keyring, and with a service that never answers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "src/sync_credentials.hpp"
#include "tests/unit/sync_test_support.hpp"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The service name carries the process id, so parallel runs sharing one keyring never touch each
// other's items; a child started by run_child has its own pid and therefore a different kService
// from its parent.
const std::string kService = "tavrin.test." + std::to_string(::getpid());

// ---------------------------------------------------------------------------
// Processes of the tests, each stopped by its own id.

struct Spawned {
  // Stays -1 when the pipes or the spawn failed; stop ignores any value of zero or below.
  pid_t pid = -1;
  // Read end of the single pipe that receives both stdout and stderr; -1 when the pipes could not
  // be made.
  int out_fd = -1;  // its standard output and error, when captured
};

// The child environment is the parent's, minus every variable whose name is a key of `env`, plus
// those keys; for example {"HOME": "/x"} replaces the inherited HOME rather than adding a second
// one. Stdin is a pipe that gets `stdin_text` and is then closed, so the child reads that text
// followed by end of file.
Spawned spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::string& stdin_text = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // When an entry has no '=', find gives npos and the whole entry counts as its name.
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv needs mutable char pointers, so they point into a local copy of the arguments.
  std::vector<std::string> arg_copy = args;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], in[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 copies onto 0, 1 and 2 do
  // not carry the flag, so only those survive exec. On failure the result has pid -1 and out_fd
  // -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  Spawned s;
  // posix_spawnp looks argv[0] up in PATH.
  if (::posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The text is written once, then the write end is closed; PrivateKeyring hands
  // gnome-keyring-daemon its unlock password this way.
  if (!stdin_text.empty()) [[maybe_unused]]
    auto n = ::write(in[1], stdin_text.data(), stdin_text.size());
  ::close(in[1]);
  // The caller owns out_fd and must close it.
  s.out_fd = out[0];
  return s;
}

// Reads what is there within `limit` without blocking longer.
std::string read_for(int fd, std::chrono::milliseconds limit, std::string_view until = {}) {
  std::string text;
  // It polls in 50 ms slices so the deadline is checked again; it stops early at end of file or a
  // read error (n <= 0), or once `until` appears in the text read so far.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (!until.empty() && text.find(until) != std::string::npos) break;
  }
  return text;
}

// Sends SIGTERM, checks waitpid every 10 ms for up to 5 s, then sends SIGKILL and waits without a
// timeout, so the child is always reaped.
void stop(pid_t pid) {
  // Without this guard, kill(-1) would signal every process the user may signal, and kill(0) the
  // whole process group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// mkdtemp fills in the XXXXXX in place; the result is an empty path on failure.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-keyring.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A session bus of its own that can activate nothing.
class PrivateBus {
 public:
  // The config names no service directory, so nothing can be activated, and its policy lets any
  // connection own any name. With --print-address=1 the daemon writes its address to stdout; the
  // first line starting with "unix:" becomes address_, which stays empty if nothing arrives within
  // 10 s.
  PrivateBus() : dir_(make_temp_dir()) {
    std::filesystem::create_directories(dir_ / "sock");
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << (dir_ / "sock").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    proc_ = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                   "--print-address=1"},
                  {});
    const std::string out = read_for(proc_.out_fd, 10s, "\n");
    // Walks the lines; the last one may lack a newline, in which case end is npos and substr runs
    // to the end.
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      if (line.starts_with("unix:")) address_ = line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // The daemon is stopped before the directory holding its socket is removed.
  ~PrivateBus() {
    stop(proc_.pid);
    if (proc_.out_fd >= 0) ::close(proc_.out_fd);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  Spawned proc_;
  std::string address_;
};

// gnome-keyring on a private bus, its "login" collection unlocked and default.
class PrivateKeyring {
 public:
  // The "default" file names "login" as the default collection. HOME and the XDG variables point
  // into the bus directory, so the session's real keyring is never touched. "tavrin-test" on stdin
  // is the password that --unlock reads. The constructor does not wait for the daemon to claim its
  // bus name.
  explicit PrivateKeyring(const PrivateBus& bus) {
    const auto root = bus.dir() / "keyring";
    std::filesystem::create_directories(root / "data" / "keyrings");
    std::filesystem::create_directories(root / "run");
    // Setting owner_all replaces the mode with 0700, as the XDG runtime directory requires.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    std::ofstream(root / "data" / "keyrings" / "default") << "login";
    proc_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                  {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"XDG_RUNTIME_DIR", (root / "run").string()},
                   {"HOME", root.string()}},
                  "tavrin-test");
  }
  ~PrivateKeyring() {
    stop(proc_.pid);
    if (proc_.out_fd >= 0) ::close(proc_.out_fd);
  }

 private:
  Spawned proc_;
};

// Runs one disabled case of this binary in a child on the given bus; its
// output, or a note when it had to be killed.
struct ChildResult {
  // Stays -1 when the child was killed or ended by a signal.
  int exit_code = -1;
  std::string output;
};

// Re-runs this binary through /proc/self/exe, filtered to one DISABLED_ case. The DISABLED_ prefix
// keeps the case out of normal runs, and TAVRIN_KEYRING_CHILD makes its body run instead of skip.
// Output is drained in 100 ms slices while waitpid is polled, so a full pipe never stalls the
// child. After 60 s the child is killed.
ChildResult run_child(const std::string& test, const std::string& mode, const PrivateBus& bus) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  Spawned child =
      spawn({self, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
            {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"TAVRIN_KEYRING_CHILD", mode}});
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  for (;;) {
    result.output += read_for(child.out_fd, 100ms);
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      result.output += "\n(child killed after 60 s)";
      ::close(child.out_fd);
      return result;
    }
  }
  // Picks up whatever the child wrote just before it exited.
  result.output += read_for(child.out_fd, 200ms);
  ::close(child.out_fd);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void expect_child_passed(const ChildResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A skipped child also exits 0, so the exit code alone would not show that the body ran.
  EXPECT_THAT(r.output, HasSubstr("[  PASSED  ] 1 test")) << r.output;
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("SKIPPED"))) << r.output;
}

bool child_mode(const char* mode) {
  const char* m = std::getenv("TAVRIN_KEYRING_CHILD");
  return m != nullptr && std::string_view(m) == mode;
}

// ---------------------------------------------------------------------------
// The session's own keyring

class KeyringSessionTest : public ::testing::Test {
 protected:
  // Deletes every account used under both services; the results are ignored because most of the
  // items do not exist.
  void TearDown() override {
    for (const char* account : {"alice", "bob", "\xc3\xa9mile", "empty"}) {
      (void)keychain->delete_secret(kService, account);
      (void)keychain->delete_secret(kService + ".other", account);
    }
  }
  std::shared_ptr<platform::SecretStore> keychain = platform::secret::make_libsecret_store();
};

TEST_F(KeyringSessionTest, SetGetReplaceDelete) {
  sync_credentials::KeyringStore store(keychain, kService);
  ASSERT_TRUE(store.set_password("alice", "first").has_value());
  EXPECT_EQ(store.get_password("alice").value(), "first");
  ASSERT_TRUE(store.set_password("alice", "second").has_value());
  EXPECT_EQ(store.get_password("alice").value(), "second");
  ASSERT_TRUE(store.delete_password("alice").has_value());
  // get_password gives an expected holding an optional: nullopt means "absent", not an error.
  EXPECT_EQ(store.get_password("alice").value(), std::nullopt);
  // Replacing left no second item behind that the delete missed.
  EXPECT_EQ(keychain->get_secret(kService, "alice").value(), std::nullopt);
}

TEST_F(KeyringSessionTest, MissingItemIsAbsentAndDeletingItSucceeds) {
  sync_credentials::KeyringStore store(keychain, kService);
  EXPECT_EQ(store.get_password("nobody").value(), std::nullopt);
  // Deleting an absent item counts as success.
  EXPECT_TRUE(store.delete_password("nobody").has_value());
}

TEST_F(KeyringSessionTest, ItemsAreKeptApartByServiceAndAccount) {
  sync_credentials::KeyringStore store(keychain, kService);
  sync_credentials::KeyringStore other(keychain, kService + ".other");
  ASSERT_TRUE(store.set_password("alice", "a-pw").has_value());
  ASSERT_TRUE(store.set_password("bob", "b-pw").has_value());
  // The account and password are UTF-8; the empty password checked at 273 must read back as "",
  // not as absent.
  ASSERT_TRUE(store.set_password("\xc3\xa9mile", "p\xc3\xa4ss \xe5\xaf\x86").has_value());
  ASSERT_TRUE(store.set_password("empty", "").has_value());
  ASSERT_TRUE(other.set_password("alice", "other-pw").has_value());

  EXPECT_EQ(store.get_password("alice").value(), "a-pw");
  EXPECT_EQ(store.get_password("bob").value(), "b-pw");
  EXPECT_EQ(store.get_password("\xc3\xa9mile").value(), "p\xc3\xa4ss \xe5\xaf\x86");
  EXPECT_EQ(store.get_password("empty").value(), "");
  EXPECT_EQ(other.get_password("alice").value(), "other-pw");
  EXPECT_EQ(other.get_password("bob").value(), std::nullopt);

  ASSERT_TRUE(store.delete_password("alice").has_value());
  EXPECT_EQ(other.get_password("alice").value(), "other-pw");
  EXPECT_EQ(store.get_password("bob").value(), "b-pw");
}

TEST_F(KeyringSessionTest, StoreFromTheEnvironmentUsesTheInstalledKeychain) {
  // credential_store_from_env should reach the installed keychain; install({}) at the end removes
  // it again for later tests.
  platform::install({.secret_store = keychain});
  sync_test::ScopedEnv e2e("E2E", std::nullopt);
  sync_test::ScopedEnv service("SYNC_KEYRING_SERVICE", kService);
  auto store = sync_credentials::credential_store_from_env();
  ASSERT_TRUE(store->set_password("alice", "from-env").has_value());
  EXPECT_EQ(keychain->get_secret(kService, "alice").value(), "from-env");
  platform::install({});
}

// ---------------------------------------------------------------------------
// Keyrings that cannot serve, each in a child process on a bus of its own

TEST(KeyringTroubleTest, WithoutAnyKeyringServiceEveryCallFailsWithAText) {
  // Nothing owns org.freedesktop.secrets on this bus and nothing can be activated, so each
  // libsecret call in the child fails.
  PrivateBus bus;
  // An empty address means dbus-daemon did not start, so the child is not run.
  ASSERT_FALSE(bus.address().empty());
  expect_child_passed(run_child("KeyringChild.DISABLED_NoService", "none", bus));
}

TEST(KeyringTroubleTest, LockedKeyringIsAFailureNotAMissingPassword) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The keyring lives until the end of the test, beyond the child's run.
  PrivateKeyring keyring(bus);
  expect_child_passed(run_child("KeyringChild.DISABLED_Locked", "locked", bus));
}

TEST(KeyringTroubleTest, ServiceThatNeverAnswersIsGivenUpOnInTime) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // No keyring is started here; the child claims the name itself.
  expect_child_passed(run_child("KeyringChild.DISABLED_NeverAnswers", "silent", bus));
}

TEST(KeyringChild, DISABLED_NoService) {
  // The guard keeps a plain --gtest_also_run_disabled_tests run from executing these bodies.
  if (!child_mode("none")) GTEST_SKIP() << "runs only as a child";
  sync_credentials::KeyringStore store(platform::secret::make_libsecret_store(), kService);
  const auto get = store.get_password("alice");
  // A failure must surface as an error, never as "no password".
  ASSERT_FALSE(get.has_value()) << "a missing keyring must not read as 'no password'";
  EXPECT_THAT(get.error(), HasSubstr("org.freedesktop.secrets"));
  EXPECT_FALSE(store.set_password("alice", "pw").has_value());
  EXPECT_FALSE(store.delete_password("alice").has_value());
}

TEST(KeyringChild, DISABLED_Locked) {
  if (!child_mode("locked")) GTEST_SKIP() << "runs only as a child";
  auto keychain = platform::secret::make_libsecret_store();
  // The daemon was just started: wait until it owns its bus name.
  std::expected<void, std::string> stored = std::unexpected(std::string("not tried"));
  // Up to 100 tries, 100 ms apart (about 10 s), while the fresh daemon claims its name; a
  // successful try also creates the item used below.
  for (int i = 0; i < 100 && !stored; ++i) {
    stored = keychain->set_secret(kService, "alice", "pw");
    if (!stored) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(keychain->get_secret(kService, "alice").value(), "pw");

  GError* error = nullptr;
  // The collection is locked through libsecret directly, bypassing the store; the default alias is
  // the "login" collection that PrivateKeyring set up.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* login = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(login, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, login);
  // The result is the number of objects locked, so exactly 1 is expected.
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  // g_list_free frees only the list nodes; `login` is still unreferenced below.
  g_list_free(objects);
  ASSERT_EQ(locked, 1) << (error ? error->message : "");
  ASSERT_TRUE(secret_collection_get_locked(login));
  g_object_unref(login);
  g_object_unref(service);

  sync_credentials::KeyringStore store(keychain, kService);
  // All three operations must report the locked keyring, never an absent password.
  EXPECT_EQ(store.get_password("alice").error(), "the keyring is locked");
  EXPECT_EQ(store.set_password("alice", "new").error(), "the keyring is locked");
  EXPECT_EQ(store.delete_password("alice").error(), "the keyring is locked");
}

// Drops every message to the name, so callers wait for an answer that never comes.
GDBusMessage* drop_everything(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer) {
  // Returning nullptr from a GDBus filter drops the message, and the filter then owns the
  // reference, hence the unref. Replies, signals and outgoing messages pass through unchanged.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST(KeyringChild, DISABLED_NeverAnswers) {
  if (!child_mode("silent")) GTEST_SKIP() << "runs only as a child";
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GDBus send Hello, so the connection gets a unique name on the
  // bus.
  GDBusConnection* squatter = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(squatter, nullptr) << (error ? error->message : "");
  // Flags 0; with no other owner on this private bus, the squatter becomes the primary owner of
  // the name.
  GVariant* reply = g_dbus_connection_call_sync(
      squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);
  // The filter goes in only after RequestName has been answered. GDBus runs filters on its worker
  // thread, so calls are dropped even though this test never iterates a main loop.
  g_dbus_connection_add_filter(squatter, drop_everything, nullptr, nullptr);

  // With a 1000 ms call timeout the store must give up and say so; the 10 s bound allows for
  // connection setup.
  auto keychain = platform::secret::make_libsecret_store(std::chrono::milliseconds(1000));
  const auto started = std::chrono::steady_clock::now();
  const auto get = keychain->get_secret(kService, "alice");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(get.has_value());
  EXPECT_THAT(get.error(), HasSubstr("did not answer within 1000 ms"));
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(keychain->set_secret(kService, "alice", "pw").has_value());
  g_object_unref(squatter);
}

}  // namespace
