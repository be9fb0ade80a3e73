// Failure texts, JSON forms and the path helpers of the sync engine.

#include "kit/shared_kit/sync_engine.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/sync_engine_internal.hpp"
#include "kit/shared_kit/text.hpp"

namespace sync_engine {
namespace {

const logging::Target log{"shared_kit::sync_engine"};

// Removes every trailing '/', not only one: "a//" becomes "a" and "///" becomes empty, while
// leading slashes stay.
std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// How the JSON reader names a value it did not expect.
std::string describe(const nlohmann::json& v) {
  // Builds the label used in the "invalid type: ..., expected ..." messages below. Strings and
  // floats go through dump(), so a string shows quoted, as in string "x". Any type not listed,
  // such as binary, falls to default.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

// Stores one value into the field picked by its position in kConfigKeys. Index 0 must be a boolean
// and any other index a string; callers pass 0 to 3.
std::expected<void, std::string> read_field(const nlohmann::json& v, std::size_t index,
                                            SyncConfigView& out) {
  if (index == 0) {
    if (!v.is_boolean())
      return std::unexpected(fmt::format("invalid type: {}, expected a boolean", describe(v)));
    out.enabled = v.get<bool>();
    return {};
  }
  if (!v.is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  // The nested choice maps 1 to server_url, 2 to username and any other index to remote_dir.
  std::string& target = index == 1 ? out.server_url : index == 2 ? out.username : out.remote_dir;
  target = v.get<std::string>();
  return {};
}

// Key names in field order; a key's index here is the index read_field expects and the position of
// that value in the array form.
constexpr std::array<std::string_view, 4> kConfigKeys{"enabled", "serverUrl", "username",
                                                      "remoteDir"};

}  // namespace

// ---------------------------------------------------------------------------

SyncError SyncError::server(std::uint16_t status) {
  // status_ is set after construction because the private constructors take only a kind and a
  // detail.
  SyncError e(Kind::Server);
  e.status_ = status;
  return e;
}

SyncError SyncError::not_webdav(std::uint16_t status) {
  SyncError e(Kind::NotWebDav);
  e.status_ = status;
  return e;
}

// Kinds without a carried value answer a fixed code. InvalidUrl, Network and Io append detail_,
// and Server and NotWebDav append the status: Server with 503 gives "sync_server_error: HTTP 503".
std::string SyncError::coded() const {
  switch (kind_) {
    case Kind::NotConfigured:
      return "sync_not_configured";
    case Kind::InvalidUrl:
      return fmt::format("sync_invalid_url: {}", detail_);
    case Kind::AuthFailed:
      return "sync_auth_failed";
    case Kind::NotFound:
      return "sync_not_found";
    case Kind::Network:
      return fmt::format("sync_network: {}", detail_);
    case Kind::Server:
      return fmt::format("sync_server_error: HTTP {}", status_);
    case Kind::Io:
      return fmt::format("sync_io: {}", detail_);
    case Kind::NotWebDav:
      return fmt::format("sync_not_webdav: HTTP {}", status_);
  }
  // Reached only when kind_ holds a value outside the listed enumerators; the answer is then
  // empty.
  return {};
}

// Same split as coded(): fixed texts, or the detail or status put into a readable sentence.
std::string SyncError::display() const {
  switch (kind_) {
    case Kind::NotConfigured:
      return "sync not configured (server/username/password missing)";
    case Kind::InvalidUrl:
      return fmt::format("invalid server url: {}", detail_);
    case Kind::AuthFailed:
      return "authentication failed (check username/app password)";
    case Kind::NotFound:
      return "remote path not found";
    case Kind::Network:
      return fmt::format("network error: {}", detail_);
    case Kind::Server:
      return fmt::format("server error (HTTP {})", status_);
    case Kind::Io:
      return fmt::format("io error: {}", detail_);
    case Kind::NotWebDav:
      return fmt::format("not a WebDAV server (HTTP {} without a multistatus answer)", status_);
  }
  return {};
}

// ---------------------------------------------------------------------------

nlohmann::ordered_json to_json(const SyncConfigView& config) {
  // ordered_json keeps insertion order, so the keys come out in the order they are assigned here.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["enabled"] = config.enabled;
  j["serverUrl"] = config.server_url;
  j["username"] = config.username;
  j["remoteDir"] = config.remote_dir;
  return j;
}

std::expected<SyncConfigView, std::string> config_from_json(const nlohmann::json& value) {
  SyncConfigView config;
  if (value.is_array()) {
    for (std::size_t i = 0; i < kConfigKeys.size(); ++i) {
      // A short array fails at its first missing index: a three-element array gives "invalid
      // length 3".
      if (i >= value.size())
        return std::unexpected(
            fmt::format("invalid length {}, expected struct SyncConfigView with 4 elements", i));
      if (auto r = read_field(value[i], i, config); !r) return std::unexpected(r.error());
    }
    // The length is checked only after all four fields are read, so a five-element array whose
    // first four are valid answers "invalid length 5".
    if (value.size() > kConfigKeys.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return config;
  }
  if (!value.is_object())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct SyncConfigView", describe(value)));
  // Marks which of the four keys appeared; keys that match none of them are skipped without error.
  std::array<bool, 4> seen{};
  for (const auto& [key, field] : value.items()) {
    for (std::size_t i = 0; i < kConfigKeys.size(); ++i) {
      if (key != kConfigKeys[i]) continue;
      if (auto r = read_field(field, i, config); !r) return std::unexpected(r.error());
      seen[i] = true;
    }
  }
  // A type error from the loop above wins over a missing field, and missing keys are reported in
  // key order: an object lacking username and remoteDir names username.
  for (std::size_t i = 0; i < kConfigKeys.size(); ++i)
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kConfigKeys[i]));
  return config;
}

// Turns the expected-based reader into the throwing form that get<> uses; on failure config is
// left as it was.
void from_json(const nlohmann::json& value, SyncConfigView& config) {
  auto read = config_from_json(value);
  if (!read) throw std::invalid_argument(read.error());
  config = std::move(*read);
}

nlohmann::ordered_json to_json(const SyncOutcome& outcome) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["uploaded"] = outcome.uploaded;
  j["skipped"] = outcome.skipped;
  j["failed"] = outcome.failed;
  // An absent error is written as JSON null, so the "error" key is always present.
  j["error"] = outcome.error ? nlohmann::ordered_json(*outcome.error) : nullptr;
  j["finishedAt"] = outcome.finished_at;
  return j;
}

nlohmann::ordered_json to_json(const UploadRecord& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["remotePath"] = record.remote_path;
  j["bytes"] = record.bytes;
  j["uploadedAt"] = record.uploaded_at;
  return j;
}

nlohmann::ordered_json to_json(const SyncPhase& phase) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Only Syncing adds "pending"; the other phases produce a single "phase" key.
  switch (phase.kind) {
    case SyncPhase::Kind::Disabled:
      j["phase"] = "disabled";
      break;
    case SyncPhase::Kind::NotConfigured:
      j["phase"] = "notConfigured";
      break;
    case SyncPhase::Kind::Idle:
      j["phase"] = "idle";
      break;
    case SyncPhase::Kind::Syncing:
      j["phase"] = "syncing";
      j["pending"] = phase.pending;
      break;
  }
  return j;
}

// ---------------------------------------------------------------------------

SyncResult validate_config(const SyncConfigView& config) {
  // The address is checked first, so a bad address together with a blank user name answers the
  // address error; a blank or whitespace-only user name answers NotConfigured.
  if (auto r = detail::check_server_url(config.server_url); !r) return r;
  if (text::trim(config.username).empty()) return std::unexpected(SyncError::not_configured());
  return {};
}

std::string remote_path_for(std::string_view folder, std::string_view sub_folder,
                            std::string_view file_name) {
  // Folder "docs/", sub-folder "notes/" and file "a.txt" give "docs/notes/a.txt"; an empty or
  // blank folder gives "notes/a.txt". file_name is used as given, untrimmed.
  const std::string_view dir = trim_trailing_slashes(text::trim(folder));
  const std::string_view sub = trim_trailing_slashes(text::trim(sub_folder));
  if (!dir.empty()) return fmt::format("{}/{}/{}", dir, sub, file_name);
  return fmt::format("{}/{}", sub, file_name);
}

SyncResult upload_one(SyncTarget& target, const UploadTask& task, std::set<std::string>& ensured) {
  const std::string& path = task.remote_path;
  // Only the text before the last '/' is treated as the parent; a path without '/' goes straight
  // to put_file.
  if (const auto slash = path.rfind('/'); slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    if (!ensured.contains(parent)) {
      // Recorded before the call, so each parent gets one ensure_dir attempt per pass whether that
      // attempt succeeds or not.
      ensured.insert(parent);
      if (auto r = target.ensure_dir(parent); !r) {
        log.warn("sync: ensure_dir failed", {{"dir", parent}, {"error", r.error().display()}});
        return r;
      }
    }
  }
  // Failures are logged with display() text and returned unchanged, so the caller can settle them
  // by kind.
  if (auto r = target.put_file(path, task.bytes); !r) {
    log.warn("sync: put_file failed", {{"path", path}, {"error", r.error().display()}});
    return r;
  }
  return {};
}

}  // namespace sync_engine
