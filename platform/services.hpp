#pragma once
// The platform services in use by this process. Each program installs its
// implementations once at start-up, before any thread uses them; unit tests
// install in-memory fakes.

#include <memory>

#include "platform/clipboard.hpp"
#include "platform/hotkeys.hpp"
#include "platform/key_input.hpp"
#include "platform/secret_store.hpp"
#include "platform/workspace.hpp"

namespace platform {

struct Services {
  std::shared_ptr<ClipboardService> clipboard;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<KeyInput> key_input;
  std::shared_ptr<HotkeyProvider> hotkeys;
  std::shared_ptr<SecretStore> secret_store;
};

void install(Services services);
// The installed services; members are null where nothing was installed.
const Services& services();

}  // namespace platform
