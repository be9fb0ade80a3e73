/*
 * Formats the current local time as a second-resolution stamp, using the reentrant localtime_r
 * with strftime.
 */
#include "kit/shared_kit/sync_outbox.hpp"

#include <ctime>

namespace sync_outbox {

std::string now_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace sync_outbox
