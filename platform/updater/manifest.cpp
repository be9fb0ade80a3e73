// Reading the update manifest and comparing version numbers.
#include "platform/updater/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace platform::updater {
namespace {

// Accepts only plain decimal digits without a leading zero: "0" and "12" pass, "01", "+1" and "1x"
// fail. from_chars also fails on values above the uint64 range.
std::optional<std::uint64_t> number_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part and keeps empty ones: "1..2" gives "1", "", "2", and an empty
// text gives one empty part.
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

// Two all-digit identifiers compare by length and then byte by byte, which matches numeric order
// for numbers without leading zeros and cannot overflow: "9" < "10". Every other pair compares as
// byte strings.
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

// Fetches a required member of one type and names both the key and where in the failure text. The
// unsigned check refuses negative or fractional sizes such as -1 or 2.5.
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

}  // namespace

// Parsing with exceptions turned off returns a discarded value on bad JSON instead of throwing.
// Only the build under this machine's platform_key() is read. For example,
// {"platforms":{"linux-x86_64":{"url":…,"size":1024}}} gives an offer on x86-64 builds only.
std::expected<Offer, std::string> read_manifest(const std::string& text) {
  const auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected(std::string("it is not a JSON object"));
  Offer offer;
  auto version = field<std::string>(manifest, "version", "the manifest");
  if (!version) return std::unexpected(version.error());
  offer.version = *version;
  // The offer keeps the version as text; check() parses it again and relies on this test having
  // passed.
  if (!parse_version(offer.version))
    return std::unexpected(fmt::format("\"{}\" is not a version number", offer.version));
  // The notes and the date are optional: a value that is not a string is ignored rather than
  // refused.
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
  // Zero and anything beyond kMaxUpdateBytes are refused here, and download_and_install checks the
  // same bounds again.
  if (*size == 0 || *size > kMaxUpdateBytes)
    return std::unexpected(fmt::format("the size {} of {} is not plausible", *size, where));
  offer.url = *url;
  offer.size = *size;
  // A missing signature is refused when the file would be installed.
  if (build.contains("signature") && build["signature"].is_string())
    offer.signature = build["signature"];
  return offer;
}

// Accepts an optional leading v, drops build metadata after the first '+', takes a pre-release
// after the first '-' split on dots, and needs exactly three numeric core parts. "v1.2.3-rc.1+abc"
// gives 1, 2, 3 with pre-release "rc", "1"; "1.2" and "1.2.3-" are refused. Because '+' is cut
// first, "1.2.3+a-b" has no pre-release.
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

// Returns -1, 0 or 1. A version without a pre-release ranks above the same core with one (1.0.0 >
// 1.0.0-rc). Otherwise the identifiers compare in pairs, and when all shared ones tie the longer
// list wins: 1.0.0-rc < 1.0.0-rc.1.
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

}  // namespace platform::updater
