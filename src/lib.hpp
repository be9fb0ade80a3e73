#pragma once
// Start-up of the desktop application: the shell's services in their order,
// the three hooks (command dispatcher, setup step, window events) and the
// setup step that wires the subsystems together.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace lib {

// Builds `shell` and runs it; does not return while the application runs.
// A shell that cannot run ends the program with "error while running tavrin_app".
void run(std::unique_ptr<platform::Shell> shell);

// The build and run of `run`, answering the shell's failure instead of ending.
std::expected<void, std::string> build_and_run(platform::Shell& shell);

// The setup step, once on the main thread after the configured windows exist.
// A failure ends the start.
std::expected<void, std::string> setup(platform::App& app);

// How often the day-payload thread queues the day file.
inline constexpr std::chrono::seconds kDayPayloadPeriod{60};

// Starts the day-payload thread: every kDayPayloadPeriod, first one period
// after the start, sync_commands::enqueue_day_payload on `app`, which must
// live as long as the process.
void start_day_payload_thread(platform::App& app);

// The setup step with its background threads replaced, for tests: `start_engine`
// stands for capture::start handing its payloads to writer::start in `data_dir`,
// `start_day_payload` for the thread that calls sync_commands::enqueue_day_payload
// every kDayPayloadPeriod. Empty parts are not started.
struct SetupParts {
  std::function<void(const std::filesystem::path& data_dir)> start_engine;
  std::function<void(platform::App& app)> start_day_payload;
};
std::expected<void, std::string> setup_with(platform::App& app, const SetupParts& parts);

// A fatal internal error: the process ends as by an uncaught exception, which
// the logging writes as a "panic: " line (when it runs) and the runtime reports
// on standard error.
[[noreturn]] void panic(std::string_view message);

}  // namespace lib
