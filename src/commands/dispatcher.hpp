#pragma once
// The command dispatcher: the one handler of every page call that is not a
// facility of the shell itself. It picks the command by its exact name, reads
// its arguments, runs its body and answers the call once.

#include <span>

#include "platform/app.hpp"
#include "src/commands/rows.hpp"

namespace commands {

// Answers a call of a command of the table (now, or from a task for the
// asynchronous ones) and returns true; returns false for any other name and
// answers nothing, so the shell answers "Command {} not found".
bool dispatch(platform::App& app, platform::Invocation& call);

// The rows of the table, one for each command whose body is built.
std::span<const Row> table();

// DRAG_SUPPRESS_UNTIL = now + 1500 ms, even when it held a later time.
void note_drag_start();

}  // namespace commands
