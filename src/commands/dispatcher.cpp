/*
 * Finds a page call's command by its exact name in a copy of the table sorted once by name, then
 * hands the call to that row; note_drag_start only extends the windows module's focus-loss
 * suppression.
 */
#include "src/commands/dispatcher.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "src/windows.hpp"

namespace commands {
namespace {

// The table sorted by name, for the look-up.
const std::vector<const Row*>& by_name() {
  static const std::vector<const Row*> sorted = [] {
    std::vector<const Row*> rows;
    for (const Row& row : table()) rows.push_back(&row);
    std::ranges::sort(rows, {}, &Row::name);
    return rows;
  }();
  return sorted;
}

}  // namespace

bool dispatch(platform::App& app, platform::Invocation& call) {
  const auto& rows = by_name();
  const std::string_view name = call.cmd;
  // lower_bound gives the first name not less than the call's, so the equality check is needed:
  // "get_clip" would land on "get_clip_count".
  auto it = std::ranges::lower_bound(rows, name, {}, &Row::name);
  if (it == rows.end() || (*it)->name != name) return false;
  (*it)->handle(app, call);
  return true;
}

void note_drag_start() {
  windows::suppress_focus_loss_for(windows::kDragSuppressMs);
}

}  // namespace commands
