// The self-updater's two steps: the check against the manifest, and the
// download, signature check (libsodium) and install of an offer.
#include "platform/updater/updater.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "platform/updater/download.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/manifest.hpp"

namespace platform::updater {
namespace {

// The manifest is a few hundred bytes; anything near this is not a manifest.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
const char* const kNotConfigured = "updates are not configured in this build";

// sodium_init runs once per process, even with concurrent callers, and its result is cached, so a
// failed start stays failed. sodium_init returns 1 when it was already initialised, hence the test
// for >= 0.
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

// Decodes padded standard base64 into exactly N bytes. It fails on empty text, on a decode error,
// on output of any other length and on characters left unread after the decoded part.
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

}  // namespace

// Without TAVRIN_UPDATE_SERVER defined at build time, this returns a default-built Source.
Source builtin_source() {
#ifdef TAVRIN_UPDATE_SERVER
  return Source{TAVRIN_UPDATE_SERVER, TAVRIN_UPDATE_PUBLIC_KEY, true};
#else
  return Source{};
#endif
}

// The key under "platforms" in the manifest whose build this binary reads, chosen by the target
// architecture at compile time.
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

Updater::Updater(Source source, std::string current_version, std::filesystem::path executable)
    : source_(std::move(source)),
      current_version_(std::move(current_version)),
      executable_(std::move(executable)) {}

std::expected<std::optional<Offer>, std::string> Updater::check() const {
  if (!source_.configured()) return std::unexpected(std::string(kNotConfigured));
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
  // Each kind of failure gets its own text; TooLarge does not use fetch's text because that text
  // is empty.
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
  // read_manifest already refused versions that do not parse, so this parse yields a value.
  if (compare(*parse_version(offer->version), *current) <= 0) return std::optional<Offer>{};
  return std::optional<Offer>{std::move(*offer)};
}

// Refuses before any network use unless the key, signature, size and address are all valid. It
// then makes the temporary file, downloads at most offer.size bytes, and checks both the exact
// length and the detached Ed25519 signature over the whole body before writing anything to disk.
// Any return before rename_over leaves TempFile's destructor to remove the file, so the executable
// is replaced only by a verified body.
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

  // on_event may be empty; Started carries the announced size, which the per-chunk Progress counts
  // can be measured against.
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
  // A short body, such as 900 of 1024 bytes, is refused before the signature is checked.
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

}  // namespace platform::updater
