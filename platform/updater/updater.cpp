// The self-updater over the shared HTTP client (manifest and file) and libsodium (signature).
#include "platform/updater/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/shared_kit/http.hpp"

namespace platform::updater {
namespace {

// The manifest is a few hundred bytes; anything near this is not a manifest.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
// The file is held in memory for the signature check, so its size is bounded.
constexpr std::uint64_t kMaxUpdateBytes = 512ull << 20;

const char* const kNotConfigured = "updates are not configured in this build";

bool sodium_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

std::string scheme_of(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// An address this source may fetch from: https, or http too when the source allows it.
std::expected<void, std::string> allowed_scheme(const Source& source, std::string_view url,
                                                std::string_view what) {
  const std::string scheme = scheme_of(url);
  if (scheme == "https" || (scheme == "http" && !source.https_only)) return {};
  return std::unexpected(fmt::format("{} must use https: {}", what, url));
}

enum class FetchFailure { Network, Status, TooLarge };
struct FetchError {
  FetchFailure kind;
  std::string text;
};

// The one place where the HTTP client's failures become the updater's.
FetchError fetch_error(const http::Error& error) {
  switch (error.kind) {
    case http::Failure::init:
      return FetchError{FetchFailure::Network, "curl init failed"};
    case http::Failure::too_large:
      return FetchError{FetchFailure::TooLarge, ""};
    case http::Failure::transfer:
      return FetchError{FetchFailure::Network, error.reason()};
    default:
      return FetchError{FetchFailure::Network, error.text};
  }
}

// GET of `url` with redirects limited to its own scheme. A body beyond `limit`
// ends the transfer.
std::expected<std::string, FetchError> fetch(const std::string& url, std::uint64_t limit,
                                             bool long_transfer, const std::string& user_agent,
                                             const DownloadListener* on_event) {
  auto client = http::Client::create();
  if (!client) return std::unexpected(fetch_error(client.error()));
  http::Request request{.url = url,
                        .user_agent = user_agent,
                        .schemes = http::Schemes::of_address,
                        .max_redirects = 5,
                        .connect_timeout = std::chrono::seconds(30),
                        // The body of an error answer is no part of the file and is not kept.
                        .keep = http::KeepBody::of_200,
                        .body_cap = limit};
  if (long_transfer) {
    // A large file may take long; a stalled one ends after a minute without data.
    request.stall_limit = std::chrono::seconds(60);
  } else {
    request.timeout = std::chrono::seconds(60);
  }
  if (on_event != nullptr && *on_event) {
    request.on_chunk = [on_event](std::size_t n) {
      (*on_event)({DownloadEvent::Kind::Progress, n});
    };
  }
  auto answer = client->perform(request);
  if (!answer) return std::unexpected(fetch_error(answer.error()));
  if (answer->status != 200)
    return std::unexpected(
        FetchError{FetchFailure::Status, fmt::format("HTTP {}", answer->status)});
  return std::move(answer->body);
}

std::optional<std::uint64_t> number_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(by);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // Numeric identifiers sort below alphanumeric ones.
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

template <typename T>
std::expected<T, std::string> field(const nlohmann::json& object, const char* key,
                                    std::string_view where) {
  if (!object.contains(key)) return std::unexpected(fmt::format("{} has no \"{}\"", where, key));
  const auto& value = object[key];
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string())
      return std::unexpected(fmt::format("\"{}\" of {} is not a text", key, where));
    return value.get<std::string>();
  } else {
    if (!value.is_number_unsigned())
      return std::unexpected(fmt::format("\"{}\" of {} is not a whole number", key, where));
    return value.get<std::uint64_t>();
  }
}

std::expected<Offer, std::string> read_manifest(const std::string& text) {
  const auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected(std::string("it is not a JSON object"));
  Offer offer;
  auto version = field<std::string>(manifest, "version", "the manifest");
  if (!version) return std::unexpected(version.error());
  offer.version = *version;
  if (!parse_version(offer.version))
    return std::unexpected(fmt::format("\"{}\" is not a version number", offer.version));
  if (manifest.contains("notes") && manifest["notes"].is_string()) offer.notes = manifest["notes"];
  if (manifest.contains("pub_date") && manifest["pub_date"].is_string())
    offer.pub_date = manifest["pub_date"];
  if (!manifest.contains("platforms") || !manifest["platforms"].is_object())
    return std::unexpected(std::string("it has no \"platforms\""));
  const std::string key(platform_key());
  const auto& platforms = manifest["platforms"];
  if (!platforms.contains(key) || !platforms[key].is_object())
    return std::unexpected(fmt::format("it has no build for {}", key));
  const auto& build = platforms[key];
  const std::string where = fmt::format("the build for {}", key);
  auto url = field<std::string>(build, "url", where);
  if (!url) return std::unexpected(url.error());
  auto size = field<std::uint64_t>(build, "size", where);
  if (!size) return std::unexpected(size.error());
  if (*size == 0 || *size > kMaxUpdateBytes)
    return std::unexpected(fmt::format("the size {} of {} is not plausible", *size, where));
  offer.url = *url;
  offer.size = *size;
  // A missing signature is refused when the file would be installed.
  if (build.contains("signature") && build["signature"].is_string())
    offer.signature = build["signature"];
  return offer;
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> base64_bytes(std::string_view text) {
  std::array<unsigned char, N> out{};
  std::size_t length = 0;
  const char* end = nullptr;
  if (text.empty() ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != N || end != text.data() + text.size())
    return std::nullopt;
  return out;
}

std::string system_error(std::string_view what) {
  return fmt::format("cannot install the update: {}: {}", what, std::strerror(errno));
}

bool refuses_writes(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

std::string not_writable(const std::filesystem::path& folder) {
  return fmt::format(
      "cannot install the update: the folder {} is not writable (the program may have been "
      "installed by a package manager)",
      folder.string());
}

// A file made beside the executable, removed again unless it was renamed into place.
class TempFile {
 public:
  static std::expected<TempFile, std::string> beside(const std::filesystem::path& target) {
    const auto folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      if (refuses_writes(errno)) return std::unexpected(not_writable(folder));
      return std::unexpected(
          system_error(fmt::format("cannot create a file in {}", folder.string())));
    }
    return TempFile(fd, pattern);
  }
  TempFile(TempFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  std::expected<void, std::string> write_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(system_error("write"));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  std::expected<void, std::string> finish() {
    if (::fsync(fd_) != 0) return std::unexpected(system_error("fsync"));
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(system_error("chmod"));
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(system_error("close"));
    return {};
  }
  std::expected<void, std::string> rename_over(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return std::unexpected(system_error(fmt::format("rename over {}", target.string())));
    path_.clear();
    // The new directory entry survives a crash only once the folder is synced.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace

Source builtin_source() {
#ifdef TAVRIN_UPDATE_SERVER
  return Source{TAVRIN_UPDATE_SERVER, TAVRIN_UPDATE_PUBLIC_KEY, true};
#else
  return Source{};
#endif
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3) return std::nullopt;
  Version v;
  auto major = number_part(numbers[0]), minor = number_part(numbers[1]),
       patch = number_part(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

Updater::Updater(Source source, std::string current_version, std::filesystem::path executable)
    : source_(std::move(source)),
      current_version_(std::move(current_version)),
      executable_(std::move(executable)) {}

std::expected<std::optional<Offer>, std::string> Updater::check() const {
  if (source_.server_url.empty() || source_.public_key.empty())
    return std::unexpected(std::string(kNotConfigured));
  if (!sodium_ready() || !base64_bytes<crypto_sign_PUBLICKEYBYTES>(source_.public_key))
    return std::unexpected(std::string("the built-in update key is not valid"));
  // A copy in a folder its user cannot write (a package's /usr/bin) is updated
  // by its package manager: say so before asking the server for anything.
  const auto folder = executable_.parent_path();
  if (::access(folder.c_str(), W_OK) != 0 && refuses_writes(errno))
    return std::unexpected(not_writable(folder));
  const auto current = parse_version(current_version_);
  if (!current)
    return std::unexpected(
        fmt::format("the running version {} is not a version number", current_version_));
  if (auto allowed = allowed_scheme(source_, source_.server_url, "the update server address");
      !allowed)
    return std::unexpected(allowed.error());

  std::string base = source_.server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + std::string(kManifestPath);
  auto body =
      fetch(url, kMaxManifestBytes, false, fmt::format("tavrin_app/{}", current_version_), nullptr);
  if (!body) {
    switch (body.error().kind) {
      case FetchFailure::Network:
        return std::unexpected(
            fmt::format("cannot reach the update server: {}", body.error().text));
      case FetchFailure::Status:
        return std::unexpected(fmt::format("the update server answered {}", body.error().text));
      case FetchFailure::TooLarge:
        return std::unexpected(std::string("the update manifest is not valid: it is too large"));
    }
  }
  auto offer = read_manifest(*body);
  if (!offer)
    return std::unexpected(fmt::format("the update manifest is not valid: {}", offer.error()));
  if (compare(*parse_version(offer->version), *current) <= 0) return std::optional<Offer>{};
  return std::optional<Offer>{std::move(*offer)};
}

std::expected<void, std::string> Updater::download_and_install(
    const Offer& offer, const DownloadListener& on_event) const {
  if (source_.public_key.empty()) return std::unexpected(std::string(kNotConfigured));
  if (!sodium_ready()) return std::unexpected(std::string("the signature library failed to start"));
  const auto key = base64_bytes<crypto_sign_PUBLICKEYBYTES>(source_.public_key);
  if (!key) return std::unexpected(std::string("the built-in update key is not valid"));
  const auto signature = base64_bytes<crypto_sign_BYTES>(offer.signature);
  if (!signature)
    return std::unexpected(std::string("the update is refused: it has no valid signature"));
  if (offer.size == 0 || offer.size > kMaxUpdateBytes)
    return std::unexpected(
        fmt::format("the update is refused: its size {} is not plausible", offer.size));
  if (auto allowed = allowed_scheme(source_, offer.url, "the update's address"); !allowed)
    return std::unexpected(allowed.error());

  // Made first: an unwritable folder fails before anything is downloaded.
  auto file = TempFile::beside(executable_);
  if (!file) return std::unexpected(file.error());

  if (on_event) on_event({DownloadEvent::Kind::Started, offer.size});
  auto body =
      fetch(offer.url, offer.size, true, fmt::format("tavrin_app/{}", current_version_), &on_event);
  if (!body) {
    switch (body.error().kind) {
      case FetchFailure::Network:
        return std::unexpected(fmt::format("the update download failed: {}", body.error().text));
      case FetchFailure::Status:
        return std::unexpected(
            fmt::format("the update download failed: the server answered {}", body.error().text));
      case FetchFailure::TooLarge:
        return std::unexpected(
            fmt::format("the update is refused: the download is larger than the {} bytes the "
                        "manifest names",
                        offer.size));
    }
  }
  if (body->size() != offer.size)
    return std::unexpected(
        fmt::format("the update is refused: the download is incomplete ({} of {} bytes)",
                    body->size(), offer.size));
  if (crypto_sign_verify_detached(signature->data(),
                                  reinterpret_cast<const unsigned char*>(body->data()),
                                  body->size(), key->data()) != 0)
    return std::unexpected(std::string("the update is refused: its signature does not match"));

  if (auto w = file->write_all(*body); !w) return w;
  if (auto f = file->finish(); !f) return f;
  return file->rename_over(executable_);
}

std::expected<Launch, std::string> current_launch() {
  Launch launch;
  std::error_code ec;
  launch.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the program: {}", ec.message()));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t start = 0; start < all.size();) {
    const auto end = all.find('\0', start);
    launch.args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (launch.args.empty()) launch.args.push_back(launch.executable.string());
  return launch;
}

std::string relaunch(const Launch& launch) {
  std::vector<char*> argv;
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(launch.executable.c_str(), argv.data());
  return fmt::format("cannot start {}: {}", launch.executable.string(), std::strerror(errno));
}

}  // namespace platform::updater
