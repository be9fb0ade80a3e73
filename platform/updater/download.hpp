#pragma once
// Fetching the manifest and the update file over the shared HTTP client.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/updater/updater.hpp"

namespace platform::updater {

enum class FetchFailure { Network, Status, TooLarge };
struct FetchError {
  FetchFailure kind;
  std::string text;
};

// A GET of `url`, following redirects within its own scheme. A body beyond
// `limit` ends the transfer; only an answer of status 200 is kept. A long
// transfer has no overall limit and ends only when it stalls for a minute.
// `on_event`, when given, hears of each received piece.
std::expected<std::string, FetchError> fetch(const std::string& url, std::uint64_t limit,
                                             bool long_transfer, const std::string& user_agent,
                                             const DownloadListener* on_event);

}  // namespace platform::updater
