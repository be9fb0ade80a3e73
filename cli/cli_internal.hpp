#pragma once
// What the tool's commands share with the `copy` command, which lives apart:
// the lean tool hands it to a helper program, the helper runs it in-process.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "src/db.hpp"

namespace cli {

// A failure while running: its message goes to standard error, exit code 1.
using Failure = std::string;
template <typename T>
using Outcome = std::expected<T, Failure>;

// Writes to standard output; a failure makes the run end with exit code 1.
void out(std::string_view text);

// The history database of the data directory, created when missing.
Outcome<db::Connection> open_db();

// The entry of the id, or "条目不存在: #{id}".
Outcome<db::ClipDetail> fetch_detail(db::Connection& conn, std::int64_t id);

// `copy <id>`: puts the entry onto the system clipboard.
Outcome<void> run_copy(std::int64_t id);

}  // namespace cli
