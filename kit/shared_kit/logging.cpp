#include "kit/shared_kit/logging.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

namespace logging {
namespace {

std::atomic<bool> g_started{false};
std::mutex g_mutex;
std::filesystem::path g_dir;
std::string g_name;

std::string stamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string utc_date() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

const char* level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return " INFO";
}

}  // namespace

void init(const std::filesystem::path& log_dir, std::string_view app_name, std::string_view) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  std::lock_guard lock(g_mutex);
  g_dir = log_dir;
  g_name = app_name;
  g_started = true;
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  if (!g_started || level < Level::Info) return;
  std::string line = fmt::format("{} {} {}: {}", stamp_now(), level_text(level), target, message);
  for (const Field& f : fields) line += fmt::format(" {}={}", f.name, f.value);
  line += '\n';
  std::lock_guard lock(g_mutex);
  std::ofstream out(g_dir / fmt::format("{}.log.{}", g_name, utc_date()), std::ios::app);
  out << line;
}

void emit(std::string_view level, std::string_view message) {
  const Level l = level == "WARN" ? Level::Warn : level == "ERROR" ? Level::Error : Level::Info;
  if (!g_started) {
    std::fputs(fmt::format("{} [{}] {}\n", stamp_now(), level, message).c_str(), stderr);
    return;
  }
  write(l, "shared_kit::logging", message);
}

void log_info(std::string_view message) {
  emit("INFO", message);
}
void log_error(std::string_view message) {
  emit("ERROR", message);
}

}  // namespace logging
