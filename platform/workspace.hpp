#pragma once
// The desktop's applications as the core sees them: which one is in front,
// what this program is called, and handing the focus back.

#include <optional>
#include <string>

namespace platform {

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The name of the application in front (on X11 the WM_CLASS class of the
  // active window); nullopt when it cannot be found out. The bytes are as the
  // window gave them and need not be valid UTF-8.
  virtual std::optional<std::string> frontmost_app_name() = 0;
  // This program's own application name, as frontmost_app_name would report
  // it while one of our windows is active.
  virtual std::optional<std::string> own_app_name() = 0;
  // Give the focus back to the window that was active before ours.
  virtual void deactivate_self() = 0;
};

}  // namespace platform
