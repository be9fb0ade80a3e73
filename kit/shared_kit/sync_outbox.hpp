#pragma once
// Time stamps of the sync subsystem.

#include <string>

namespace sync_outbox {

// The local date and time now, "%Y-%m-%d %H:%M:%S" (no fraction, no zone).
std::string now_stamp();

}  // namespace sync_outbox
