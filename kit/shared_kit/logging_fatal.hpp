#pragma once
// The fatal-error hook: an uncaught exception (std::terminate) or a fatal
// signal writes one ERROR "panic: " line straight to the log file, then the
// handler that was in place before runs as it always did.

#include <chrono>

namespace logging::fatal {

// Installs the hooks once. `fd` is the daily file's descriptor (-1: no file);
// `admitted` tells whether the filter lets the panic line through.
void install(int fd, std::chrono::seconds offset, bool admitted);

}  // namespace logging::fatal
