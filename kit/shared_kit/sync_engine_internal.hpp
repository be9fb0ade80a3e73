#pragma once
// Helpers shared by the sources of the sync engine; not part of its interface.

#include <optional>
#include <string>
#include <string_view>

#include "kit/shared_kit/sync_engine.hpp"

namespace sync_engine::detail {

// Checks a server address: not empty, an absolute URL, scheme http or https.
SyncResult check_server_url(std::string_view server_url);

}  // namespace sync_engine::detail
