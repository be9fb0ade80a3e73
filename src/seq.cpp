/*
 * Pastes a queue of entry ids one per hotkey press. seq_enqueue fills the shared SEQ_STATE queue
 * under its mutex, counts a new run and shows the progress bar window. Each press then takes the
 * front id, pastes it in its recorded form and either updates the progress or hides the bar. The
 * run counter lets a failed paste go back on the queue only when no enqueue or clear has happened
 * since.
 */
#include "src/seq.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kit/shared_kit/logging.hpp"
#include "src/db.hpp"
#include "src/paste.hpp"

namespace seq {
namespace {

const logging::Target log{"tavrin_app::seq"};
constexpr const char* kBar = "seq-bar";
// Logical pixels, scaled by the monitor's scale factor in place_bar.
constexpr double kMarginLogical = 24;

nlohmann::ordered_json progress(std::size_t index, std::size_t total, std::string hotkey) {
  return {{"index", index}, {"total", total}, {"hotkey", std::move(hotkey)}};
}

void send_progress(platform::App& app, std::size_t index, std::size_t total) {
  (void)app.emit_to(kBar, "seq-progress", progress(index, total, seq_hotkey_display(app)));
}

// Bottom right of the primary monitor, in physical pixels; the bottom margin
// is twice the side margin.
void place_bar(platform::App& app, platform::Window& bar) {
  auto monitor = app.primary_monitor();
  // Nothing is moved when the monitor query fails or finds no primary monitor.
  if (!monitor || !*monitor) return;
  auto size = bar.outer_size();
  if (!size) return;
  const auto& m = **monitor;
  // At scale 2 the margin is 48. On a 1920x1080 monitor at the origin, a 300x80 bar lands at x =
  // 1920 - 48 - 300 = 1572 and y = 1080 - 80 - 96 = 904.
  const auto margin = static_cast<std::int64_t>(m.scale_factor * kMarginLogical);
  const std::int64_t x = m.origin.x + std::int64_t{m.size.width} - margin - size->width;
  const std::int64_t y = m.origin.y + std::int64_t{m.size.height} - size->height - 2 * margin;
  (void)bar.set_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
}

// The run is kept with the id so put_back can tell whether the queue was replaced meanwhile.
struct Taken {
  std::int64_t id;
  std::uint64_t run;
};

// Takes the next id; none when the queue emptied since it was looked at.
std::optional<Taken> take_next() {
  std::lock_guard lock(SEQ_STATE.mutex);
  auto& s = SEQ_STATE.state;
  if (s.queue.empty()) return std::nullopt;
  Taken taken{s.queue.front(), s.run};
  s.queue.pop_front();
  return taken;
}

// A failed paste is tried again on the next press, unless its run is over.
void put_back(const Taken& taken) {
  std::lock_guard lock(SEQ_STATE.mutex);
  // After seq_enqueue or seq_clear the run differs, and the id is dropped instead of joining the
  // new queue.
  if (SEQ_STATE.state.run == taken.run) SEQ_STATE.state.queue.push_front(taken.id);
}

void seq_paste_next(platform::App& app, db::Connection& conn, const std::filesystem::path& dir) {
  auto taken = take_next();
  if (!taken) {
    hide_bar(app);
    return;
  }
  auto clip = db::fetch_clip_detail(conn, taken->id);
  // A failed fetch and a missing row are both skipped; the id has already left the queue.
  if (!clip || !*clip) {
    log.warn(fmt::format("seq skip missing id={}", taken->id));
    advance_or_finish(app);
    return;
  }
  // A failed query counts as not visible.
  auto main = app.get_window("main");
  // Visibility is read before the paste, and the main window is hidden only after a paste
  // succeeds.
  const bool hide_main = main && main->is_visible().value_or(false);
  auto pasted = paste::paste_detail(**clip, paste::kModeOriginal, dir / "temp");
  if (!pasted) {
    log.warn(fmt::format("seq paste failed: {}", pasted.error().display()));
    put_back(*taken);
    // On failure no progress is sent and the bar stays shown.
    return;
  }
  log.info(fmt::format("seq pasted id={} type={}", taken->id, (*clip)->clip_type));
  if (hide_main) (void)main->hide();
  advance_or_finish(app);
}

}  // namespace

SharedSeqState SEQ_STATE;

std::expected<void, UserError> seq_enqueue(platform::App& app,
                                           const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::unexpected(UserError::make("seq.empty", "队列为空"));
  log.info(fmt::format("seq enqueue: {} items, ids=[{}]", ids.size(), fmt::join(ids, ", ")));
  {
    std::lock_guard lock(SEQ_STATE.mutex);
    auto& s = SEQ_STATE.state;
    // Replaces any earlier queue outright.
    s.queue.assign(ids.begin(), ids.end());
    s.total = ids.size();
    // Bumping the run makes pending put_back calls from the previous queue drop their ids.
    ++s.run;
  }
  const auto hotkey = seq_hotkey_display(app);
  if (auto bar = app.get_window(kBar)) {
    place_bar(app, *bar);
    (void)bar->show();
  }
  (void)app.emit_to(kBar, "seq-progress", progress(0, ids.size(), hotkey));
  return {};
}

void seq_clear(platform::App& app) {
  {
    std::lock_guard lock(SEQ_STATE.mutex);
    auto& s = SEQ_STATE.state;
    s.queue.clear();
    s.total = 0;
    ++s.run;
  }
  hide_bar(app);
}

void seq_handler(platform::App& app, windows::KeyState state) {
  // Releases are ignored, so each physical press pastes at most one entry.
  if (state != windows::KeyState::Pressed) return;
  std::size_t remaining = 0;
  {
    std::lock_guard lock(SEQ_STATE.mutex);
    // This is only a peek; take_next locks again and copes if the queue emptied in between.
    remaining = SEQ_STATE.state.queue.size();
  }
  log.info(fmt::format("seq hotkey pressed, remaining={}", remaining));
  if (remaining == 0) return;
  // Every press opens its own database connection.
  auto dir = app.app_data_dir();
  if (!dir) return;
  auto conn = db::open(*dir);
  if (!conn) return;
  seq_paste_next(app, *conn, *dir);
}

void advance_or_finish(platform::App& app) {
  std::size_t remaining = 0, total = 0;
  {
    std::lock_guard lock(SEQ_STATE.mutex);
    remaining = SEQ_STATE.state.queue.size();
    total = SEQ_STATE.state.total;
  }
  if (remaining == 0) {
    hide_bar(app);
    return;
  }
  // The index counts finished entries: with a total of 5 and 3 remaining it is 2. It is held at 0
  // when remaining exceeds total.
  send_progress(app, remaining > total ? 0 : total - remaining, total);
}

std::string seq_hotkey_display(platform::App& app) {
  auto dir = app.app_data_dir();
  // kDefaultHotkey is the answer when the directory, the database or the setting is missing.
  if (!dir) return kDefaultHotkey;
  auto conn = db::open(*dir);
  if (!conn) return kDefaultHotkey;
  return db::get_setting_str(*conn, "seq_hotkey").value_or(kDefaultHotkey);
}

void hide_bar(platform::App& app) {
  if (auto bar = app.get_window(kBar)) (void)bar->hide();
}

}  // namespace seq
