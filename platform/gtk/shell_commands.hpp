#pragma once
// Internal to the GTK shell: its own commands for the pages ("shell:..."),
// which never reach the core's dispatcher. The table in shell_commands.cpp is
// the one list of their names.

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"

namespace platform::gtk {

class GtkWin;
class ShellApp;

// One call of a shell command from the page of `window`, on the main thread.
struct ShellCall {
  ShellApp& app;
  GtkWin& window;
  const nlohmann::json& args;
  const Responder& responder;
};

struct ShellCommand {
  std::string_view name;
  void (*run)(const ShellCall& call);
  // Only a shell built with process control (Shell::add_process) has it.
  bool process_control = false;
};

// nullptr when the shell has no command of that name.
const ShellCommand* find_shell_command(std::string_view name);

}  // namespace platform::gtk
