// The updater's two downloads, the manifest and the file, as plain GETs.
#include "platform/updater/download.hpp"

#include <chrono>

#include <fmt/format.h>

#include "kit/shared_kit/http.hpp"

namespace platform::updater {
namespace {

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

}  // namespace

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

}  // namespace platform::updater
