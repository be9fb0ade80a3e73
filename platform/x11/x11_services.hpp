#pragma once
// The platform services on X11: the CLIPBOARD selection, the frontmost
// application and focus hand-back (EWMH), key presses through XTest, and the
// global hotkeys (platform/x11/hotkeys.hpp), opened when the shell asks.
//
// Every service talks to the X server through connections of its own, one per
// thread, so none of them shares a Display with GTK or with each other.

#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/key_input.hpp"
#include "platform/services.hpp"
#include "platform/workspace.hpp"

namespace platform::x11 {

enum class Mode {
  // The desktop application: clipboard contents are served by a thread of
  // their own for as long as the process runs, and the workspace follows the
  // active window to know where to hand the focus back.
  LongLived,
  // The command-line tool: no thread is ever started by the clipboard writer
  // or the workspace, so keep_serving_after_exit can fork safely. Writes take
  // the clipboard on the caller's thread; keep_serving_after_exit then forks a
  // detached server (in a session of its own, reparented at once, standard
  // streams on /dev/null, no other inherited descriptor) that answers requests
  // on the inherited connection until another program takes the clipboard,
  // while the parent returns at once without touching that connection again. Call it while the
  // process is still single-threaded
  // (change_counter starts a thread). Nothing answers for our own content
  // before the fork, so a read of it from this process times out.
  ShortLived,
};

// `display_name` empty: the display of $DISPLAY.
std::shared_ptr<ClipboardService> make_clipboard_service(Mode mode,
                                                         const std::string& display_name = {});
std::shared_ptr<Workspace> make_workspace(Mode mode, const std::string& display_name = {});
std::shared_ptr<KeyInput> make_key_input(const std::string& display_name = {});

Services make_services(Mode mode, const std::string& display_name = {});

// Whether an X server answers on the display (one connection, opened and
// closed): the desktop application checks before it starts anything.
std::expected<void, std::string> check_display(const std::string& display_name = {});

}  // namespace platform::x11
