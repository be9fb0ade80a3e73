#pragma once
// What a large page answer (the main list: several MB of JSON text) leaves
// behind in the application process, given back soon after the reply instead
// of whenever the allocators get round to it. Main thread only.

#include <jsc/jsc.h>

#include <cstddef>
#include <string>

namespace platform::gtk {

// The answer text as the JS value a reply carries. A large text lives in a
// JS context of its own that goes with the value: the shared reply context
// would keep the copy (two bytes a character) until its collector runs.
JSCValue* reply_value(JSCContext* shared, const std::string& text);

// Called once a reply of `bytes` has been handed over: after a large one,
// the malloc arenas of the command threads hold the freed answer buffers,
// which are given back to the system a moment later (once for a burst).
void release_after_reply(std::size_t bytes);

}  // namespace platform::gtk
