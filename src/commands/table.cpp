// The command table: one row per command whose body is built. A command that
// is not here answers "Command {} not found".
#include "src/commands/dispatcher.hpp"

#include "kit/shared_kit/try.hpp"
#include "src/ai.hpp"
#include "src/commands/history.hpp"
#include "src/commands/settings.hpp"
#include "src/commands/tray_menu.hpp"
#include "src/seq.hpp"
#include "src/sync_commands.hpp"
#include "src/tray_menu.hpp"

namespace commands {

using namespace args;
using sync_commands::SyncStateHolder;
using State = std::shared_ptr<SyncStateHolder>;

// Built once, on the first call; a local static's initialisation is thread-safe in C++, and the
// returned span views that array for the rest of the program. In every row, the argument
// descriptors follow the body's parameters in the same order: AppArg for platform::App&, WindowArg
// for the window pointer, StateArg for the shared sync state, and named descriptors for the
// request's keys (IntArg{"id"} for std::int64_t id in "ai_run").
std::span<const Row> table() {
  static const Row rows[] = {
      // History and tags.
      command("get_clips", get_clips, AppArg{}, LimitArg{"limit"}),
      command("search_clips_cmd", search_clips_cmd, AppArg{}, TextArg{"query"}, LimitArg{"limit"}),
      command("get_clip_count", get_clip_count, AppArg{}),
      command("get_history_state", get_history_state, AppArg{}),
      command("get_clip_detail", get_clip_detail, AppArg{}, IntArg{"id"}),
      command("toggle_pin", toggle_pin, AppArg{}, IntArg{"id"}, BoolArg{"pinned"}),
      command("delete_clip", delete_clip, AppArg{}, IntArg{"id"}),
      command("clear_history", clear_history, AppArg{}),
      command("copy_selected", copy_selected, AppArg{}, IntListArg{"ids"}),
      command("paste_clip", paste_clip, AppArg{}, IntArg{"id"}, TextArg{"mode"}),
      command("export_texts", export_texts, AppArg{}, TextArg{"path"}),
      command("get_stats", get_stats, AppArg{}),
      command("list_tags", list_tags, AppArg{}),
      command("get_tag_map", get_tag_map, AppArg{}),
      command("create_tag", create_tag, AppArg{}, TextArg{"name"}),
      command("rename_tag", rename_tag, AppArg{}, IntArg{"id"}, TextArg{"name"}),
      command("delete_tag", delete_tag, AppArg{}, IntArg{"id"}),
      command("set_tag_color", set_tag_color, AppArg{}, IntArg{"id"}, IntArg{"color"}),
      command("set_clip_tags", set_clip_tags, AppArg{}, IntArg{"clipId"}, IntListArg{"tagIds"}),

      // Settings, hotkeys and the system.
      command("get_settings", get_settings, AppArg{}),
      command("get_setting", get_setting, AppArg{}, TextArg{"key"}),
      command("set_setting", set_setting, AppArg{}, TextArg{"key"}, TextArg{"value"}),
      command("set_lang", set_lang, AppArg{}, TextArg{"lang"}),
      command("set_hotkey", set_hotkey, AppArg{}, TextArg{"key"}, TextArg{"hotkey"}),
      command("set_quick_paste", set_quick_paste, AppArg{}, BoolArg{"enabled"}),
      command("get_autostart", get_autostart, AppArg{}),
      command("set_autostart", set_autostart, AppArg{}, BoolArg{"enabled"}),
      command("get_data_dir", get_data_dir, AppArg{}),
      command("open_log_dir", open_log_dir, AppArg{}),

      // Windows.
      command("tray_menu_action", tray_menu_action, AppArg{}, WindowArg{}, TextArg{"action"}),
      command(
          "resize_tray_menu",
          [](const std::shared_ptr<platform::Window>& window, double width, double height) {
            // tray_menu::resize_tray_menu takes the window itself, so the lambda passes the object
            // that the shared pointer holds.
            return tray_menu::resize_tray_menu(*window, width, height);
          },
          WindowArg{}, NumberArg{"width"}, NumberArg{"height"}),
      command("note_drag_start", note_drag_start),

      // Sequential paste.
      command("seq_enqueue", seq::seq_enqueue, AppArg{}, IntListArg{"ids"}),
      command("seq_clear", seq::seq_clear, AppArg{}),

      // Sync.
      command(
          "sync_status",
          [](const State& state, platform::App& app) {
            // sync_status answers a status value and not JSON, so it goes through
            // sync_commands::to_json before the row can answer it.
            return sync_commands::to_json(sync_commands::sync_status(app, *state));
          },
          StateArg<SyncStateHolder>{}, AppArg{}),
      command("sync_save_config", sync_commands::sync_save_config, AppArg{},
              RecordArg<sync_engine::SyncConfigView>{"config"}),
      command(
          "sync_set_enabled",
          [](platform::App& app, const State& state, bool enabled) {
            // The holder is reached through the shared pointer that StateArg supplies, and passed
            // by reference. Here the descriptor order (App, then State) matches this lambda, not
            // the one for "sync_status".
            return sync_commands::sync_set_enabled(app, *state, enabled);
          },
          AppArg{}, StateArg<SyncStateHolder>{}, BoolArg{"enabled"}),
      command("sync_set_password", sync_commands::sync_set_password, AppArg{}, TextArg{"password"}),
      // These two wait on the server, up to its time-out per request: they
      // run on the asynchronous runtime, so that history, settings and tag
      // commands answer at once whatever the network does.
      async_command(
          "sync_test_connection",
          [](const State& state, platform::App& app) {
            // Runs as an async_command, so the request's wait on the server leaves the synchronous
            // commands free.
            return sync_commands::sync_test_connection(app, *state);
          },
          StateArg<SyncStateHolder>{}, AppArg{}),
      async_command(
          "sync_now",
          [](platform::App& app, const State& state) -> std::expected<answer::Json, std::string> {
            // The declared expected type gives the early TRY return (sync_now's failure text) and
            // the JSON of a finished run a single return type.
            return sync_engine::to_json(TRY(sync_commands::sync_now(app, *state)));
          },
          AppArg{}, StateArg<SyncStateHolder>{}),
      command(
          "sync_history", [](const State& state) { return state->manager->history(); },
          StateArg<SyncStateHolder>{}),
      async_command("sync_retry", sync_commands::sync_retry, AppArg{}, TextArg{"remotePath"}),

      // Model actions.
      async_command(
          "ai_run",
          [](platform::App& app, std::int64_t id, const std::string& action,
             const std::optional<std::string>& custom) {
            // "custom" goes through as an optional: OptTextArg, not TextArg, describes it.
            return ai::ai_run(app, id, action, custom);
          },
          AppArg{}, IntArg{"id"}, TextArg{"action"}, OptTextArg{"custom"}),
  };
  // The span's size is the number of rows, so the rows need no terminator or count of their own.
  return rows;
}

}  // namespace commands
