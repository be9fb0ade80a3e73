#pragma once
// What a large page answer (the main list: several MB of JSON text) leaves
// behind in the application process, given back soon after the reply instead
// of whenever the allocators get round to it. Main thread only.

#include <cstddef>

namespace platform::gtk {

// Called once a reply of `bytes` has been handed over: after a large one,
// the malloc arenas of the command threads hold the freed answer buffers,
// which are given back to the system a moment later (once for a burst).
void release_after_reply(std::size_t bytes);

}  // namespace platform::gtk
