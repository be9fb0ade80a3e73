#pragma once
// The command-line tool: lists, prints, copies back, exports and counts the
// clipboard history of the data directory. Exit codes: 0 success, 1 failure
// while running, 2 usage error.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

struct CliCommand {
  std::string command;
  std::uint32_t limit = 20;
  std::optional<std::string> search;
  std::optional<std::string> type;
  bool json = false;
  std::optional<std::string> out;
  std::vector<std::string> positional;
};

// Scans the arguments after the command; the error is the usage message.
std::expected<CliCommand, std::string> parse_args(std::string command,
                                                  std::span<const std::string> rest);

// The list line's preview: white space folded to single blanks, cut at 80
// characters with "…".
std::string fold_preview(std::string_view preview);

// A time stamp (ms) in UTC as "YYYY-MM-DD HH:MM".
std::string utc_minute(std::int64_t ms);

// Runs the tool on the arguments after the program name; answers the exit code.
int run(std::span<const std::string> args);

}  // namespace cli
