#include "src/lib.hpp"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/try.hpp"
#include "src/capture.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/db.hpp"
#include "src/hotkeys.hpp"
#include "src/sync_commands.hpp"
#include "src/sync_credentials.hpp"
#include "src/tray.hpp"
#include "src/windows.hpp"
#include "src/writer.hpp"

namespace lib {
namespace {

const logging::Target log{"tavrin_app"};

void start_capture_and_writer(const std::filesystem::path& data_dir) {
  writer::start(capture::start(), data_dir);
}

}  // namespace

void start_day_payload_thread(platform::App& app) {
  // The thread lives as long as the process, like the application it holds;
  // its failures are dropped (sync logs its own).
  try {
    std::thread([&app] {
      for (;;) {
        std::this_thread::sleep_for(kDayPayloadPeriod);
        try {
          (void)sync_commands::enqueue_day_payload(app);
        } catch (const std::exception& e) {
          log.error(fmt::format("day payload failed: {}", e.what()));
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

std::expected<void, std::string> build_and_run(platform::Shell& shell) {
  shell.add_single_instance([](platform::App& app, const std::vector<std::string>&,
                               const std::string&) { windows::show_window_at_cursor(app); });
  shell.add_autostart();
  shell.add_hotkeys();
  shell.add_dialogs();
  shell.add_opener();
  shell.add_updater();
  shell.add_process();

  shell.set_dispatcher(commands::dispatch);
  shell.set_setup(setup);
  shell.set_window_event_handler(windows::handle_window_event);
  return shell.run();
}

void run(std::unique_ptr<platform::Shell> shell) {
  if (auto ran = build_and_run(*shell); !ran)
    panic(fmt::format("error while running tavrin_app: {}", ran.error()));
}

std::expected<void, std::string> setup(platform::App& app) {
  return setup_with(app, {.start_engine = start_capture_and_writer,
                          .start_day_payload = start_day_payload_thread});
}

std::expected<void, std::string> setup_with(platform::App& app, const SetupParts& parts) {
  // 1. Logging, when the data directory resolves.
  if (auto dir = app.app_data_dir())
    logging::init(*dir / "logs", "tavrin_app", fmt::format("tavrin_app={},info", "info"));

  // 2. The data directory itself; the database open creates it as well.
  auto dir = TRY(app.app_data_dir());
  (void)private_files::make_dir(dir);

  // 3. A first open of the history database, for the schema and the capture filters.
  if (auto conn = db::open(dir)) {
    log.info(fmt::format("database ready at {}", dir.string()));
    capture::reload_filters(*conn);
  } else {
    log.error("database init failed");
  }

  // 4. Capture and the clip writer, whether or not the database opened.
  if (parts.start_engine) parts.start_engine(dir);

  // 5. The one sync manager, with the password store the environment selects.
  app.manage(std::make_shared<sync_commands::SyncStateHolder>(
      sync_engine::SyncManager::create(sync_credentials::credential_store_from_env())));

  // 6. The day file, queued every minute while sync is on.
  if (parts.start_day_payload) parts.start_day_payload(app);

  // 7. The global hotkeys; the start goes on without those that failed.
  if (auto failures = hotkeys::register_hotkeys(app); !failures.empty())
    log.warn(fmt::format("some hotkeys failed to register: {}", fmt::join(failures, "; ")));

  // 8. The tray icon and its menu window; the start fails without them.
  if (auto built = tray::build_tray(app); !built) return built;
  tray::rebuild_tray(app);
  log.info("tray ready, hotkey registered, monitor started");
  return {};
}

void panic(std::string_view message) {
  // As an uncaught exception, so the logging's fatal hook writes the "panic: " line.
  try {
    throw std::runtime_error(std::string(message));
  } catch (...) {
    std::terminate();
  }
}

}  // namespace lib
