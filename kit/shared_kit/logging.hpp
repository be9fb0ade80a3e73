#pragma once
// Logging of the desktop application: daily files in a log folder, a target
// filter, a fixed line format in local time, and fatal errors written as
// "panic: " lines before the process dies.
//
// Modules write through a Target named once with their module path:
//
//   namespace { const logging::Target log{"tavrin_app::sync"}; }
//   log.warn("sync: task scheduled for retry",
//            {{"path", task.path}, {"attempts", attempts}, {"retry_in", "5s"}});
//
// Before logging::init events are dropped; only logging::emit prints them, to
// standard error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace logging {

// Ordered from the most to the least verbose.
enum class Level { Trace, Debug, Info, Warn, Error };

// A named field of an event, written after the message as " name=value".
struct Field {
  std::string_view name;
  std::string value;

  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  template <typename T>
  requires std::is_arithmetic_v<T> Field(std::string_view n, T v)
      : name(n), value(fmt::to_string(v)) {}
};

using Fields = std::initializer_list<Field>;

// Starts file logging in `log_dir` for the application `app_name` with the
// filter `directive` (for example "tavrin_app=info,info") and installs the
// fatal-error hook. Never fails. Only the first call of a process starts
// anything; every call creates the (empty) file of the local date.
void init(const std::filesystem::path& log_dir, std::string_view app_name,
          std::string_view directive);

// The current local date-time, read anew at each call; UTC when the local
// offset cannot be read or is 26 hours or more.
using LocalTime = std::chrono::local_time<std::chrono::system_clock::duration>;
LocalTime local_now();

// One event from `target` (a module path such as "tavrin_app::capture").
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

// The direct API: "WARN" and "ERROR" name their levels, any other text is INFO.
// Lines carry this module's own target, "shared_kit::logging"; before init
// they go to standard error instead.
void emit(std::string_view level, std::string_view message);
void log_info(std::string_view message);
void log_error(std::string_view message);

// The logger of one module.
class Target {
 public:
  constexpr explicit Target(std::string_view module_path) : path_(module_path) {}

  void trace(std::string_view m, Fields f = {}) const { write(Level::Trace, path_, m, f); }
  void debug(std::string_view m, Fields f = {}) const { write(Level::Debug, path_, m, f); }
  void info(std::string_view m, Fields f = {}) const { write(Level::Info, path_, m, f); }
  void warn(std::string_view m, Fields f = {}) const { write(Level::Warn, path_, m, f); }
  void error(std::string_view m, Fields f = {}) const { write(Level::Error, path_, m, f); }

  std::string_view path() const { return path_; }

 private:
  std::string_view path_;
};

}  // namespace logging
