#pragma once
// The self-updater: reads the update manifest of the configured server, and
// downloads, verifies (Ed25519 over the whole file, against the built-in
// public key) and installs a newer build in place of the running executable.
// Relaunching replaces the process by the installed executable. Nothing that
// fails the signature check is ever written over the executable or run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

// Where updates come from.
struct Source {
  std::string server_url;  // base address of the update server; "" when not configured
  std::string public_key;  // Ed25519 public key, standard base64 of 32 bytes
  // Builds for users accept https only; tests against a loopback server turn this off.
  bool https_only = true;

  // A build without a server or a key never checks for updates.
  bool configured() const { return !server_url.empty() && !public_key.empty(); }
};

// The source baked into this build (CMake cache variables TAVRIN_UPDATE_SERVER
// and TAVRIN_UPDATE_PUBLIC_KEY); empty unless the build sets them.
Source builtin_source();

// The path of the manifest on the server.
inline constexpr std::string_view kManifestPath = "/updates/tavrin/latest.json";
// The manifest's key for this machine's build, such as "linux-x86_64".
std::string_view platform_key();

// major.minor.patch with an optional pre-release ("1.4.0-beta.2"), an optional
// leading "v" and build metadata ("+...") that is ignored.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` is lower than, equal to or higher than `b`;
// a pre-release is lower than its release.
int compare(const Version& a, const Version& b);

// A newer build that the manifest offers for this machine.
struct Offer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;         // where the file is
  std::string signature;   // base64 of the detached Ed25519 signature of the whole file
  std::uint64_t size = 0;  // bytes, as the manifest says
};

// Reports of a running download: Started with the total size in bytes (0 when
// unknown), then one Progress per received chunk with its length.
struct DownloadEvent {
  enum class Kind { Started, Progress };
  Kind kind = Kind::Started;
  std::uint64_t length = 0;
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  // `executable` is the file an installed update replaces.
  Updater(Source source, std::string current_version, std::filesystem::path executable);

  // The manifest's offer when it names a version above the current one,
  // nullopt when there is none; the failure as a text. An executable in a
  // folder this user cannot write fails before the manifest is fetched.
  std::expected<std::optional<Offer>, std::string> check() const;

  // Downloads the offer's file, checks its size and signature and renames it
  // over the executable in one step. Any failure leaves the executable as it was.
  std::expected<void, std::string> download_and_install(const Offer& offer,
                                                        const DownloadListener& on_event) const;

  const std::filesystem::path& executable() const { return executable_; }

 private:
  Source source_;
  std::string current_version_;
  std::filesystem::path executable_;
};

// How this process was started: its executable (resolved) and its arguments.
struct Launch {
  std::filesystem::path executable;
  std::vector<std::string> args;  // args[0] is the name the program was started by
};
std::expected<Launch, std::string> current_launch();
// Replaces this process by `launch` with execv; returns only when that fails,
// with the reason.
std::string relaunch(const Launch& launch);

}  // namespace platform::updater
