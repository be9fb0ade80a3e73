/*
 * Runs the history and tag commands. Most bodies go through with_store, which opens the data
 * directory and a connection for this call, runs one store operation and turns the store's error
 * into display text through text_of. Deleting an entry or a tag removes its link rows before the
 * row itself. Deleting an entry and clearing the history remove image files from disk only after
 * the store reports success. get_history_state probes the database beyond opening it and, under a
 * static mutex shared by all calls, logs each change of finding once. copy_selected and paste_clip
 * reach past the store to the clipboard service and the paste module.
 */
#include "src/commands/history.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/text.hpp"
#include "kit/shared_kit/try.hpp"
#include "platform/services.hpp"
#include "src/paste.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;

const logging::Target log{"tavrin_app::commands"};

// Highest palette index set_tag_color accepts: 0 to 7 inclusive, so 8 or -1 is refused.
constexpr std::int64_t kMaxTagColor = 7;

// The frame of every command here: the data directory, a connection of this
// call's own (closed when `step` returns), then the step. Failures come back
// as the text of the shell, the store or the step.
template <typename Step>
auto with_store(platform::App& app, Step step)
    -> decltype(step(std::declval<db::Connection&>(), std::declval<const fs::path&>())) {
  // Either failure returns through TRY before step runs, so step is only ever given an opened
  // connection.
  const fs::path dir = TRY(app.app_data_dir());
  db::Connection conn = TRY(db::open(dir));
  return step(conn, dir);
}

// Keeps the value and changes the store's error into a std::string through errors::with_error,
// which is the form the commands answer to the page.
template <typename T>
Text<T> text_of(db::Result<T> result) {
  return errors::with_error<std::string>(std::move(result));
}

// Runs one statement with `id` bound as ?1; answers the rows it changed.
db::Result<std::size_t> execute_with_id(db::Connection& conn, std::string_view sql,
                                        std::int64_t id) {
  // A prepare or bind failure returns its error before anything runs; otherwise the answer is
  // execute's changed-row count.
  auto stmt = TRY(conn.prepare(sql));
  TRY(stmt.bind(1, id));
  return stmt.execute();
}

// The two statements of the entry and tag deletions, in order; the first
// failing one ends it. Answers the rows deleted by the second.
Text<std::size_t> delete_links_then_row(db::Connection& conn, std::string_view links_sql,
                                        std::string_view row_sql, std::int64_t id) {
  // Links go first; if their delete fails, TRY returns before the row's statement runs. The first
  // statement's count is dropped.
  TRY(execute_with_id(conn, links_sql, id));
  return text_of(execute_with_id(conn, row_sql, id));
}

// The stored image and thumbnail paths of one entry.
db::Result<std::vector<std::string>> image_files_of(db::Connection& conn, std::int64_t id) {
  auto stmt = TRY(conn.prepare("SELECT image_path, thumb_path FROM clips WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  std::vector<std::string> paths;
  // Only the first row is read. No row means no entry with that id, which is answered as an empty
  // list, not as an error.
  auto row = TRY(stmt.step());
  if (!row) return paths;
  for (int column : {0, 1}) {
    auto path = stmt.get_opt_text(column);
    // A column is kept only when it read without error, was not NULL and is not empty; an entry
    // with an image path but no thumbnail gives one path.
    if (path && *path && !(*path)->empty()) paths.emplace_back(**path);
  }
  return paths;
}

// Every file directly in `folder`; what cannot be listed or removed stays.
void remove_files_in(const fs::path& folder) {
  // The error_code overloads keep filesystem errors from throwing; a folder that cannot be opened
  // leaves ec set, so the loop never starts.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // increment(ec) ends the walk at the first iteration error; files already removed stay removed.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // Sub-folders are skipped, not descended into, as is any entry whose type cannot be read.
    if (it->is_directory(entry_ec) || entry_ec) continue;
    fs::remove(it->path(), entry_ec);
  }
}

std::expected<void, std::string> write_plain_text(std::string_view text) {
  // Without a clipboard service the write is refused with its own text; otherwise the failure of
  // opening the clipboard or of writing comes back as the error.
  const auto& service = platform::services().clipboard;
  if (!service) return std::unexpected(std::string("clipboard service unavailable"));
  return TRY(service->open())->write_text(text);
}

// Any other mode, the empty string included, pastes the entry as recorded.
std::uint8_t paste_mode(const std::string& mode) {
  if (mode == "text") return paste::kModeText;
  if (mode == "image") return paste::kModeImage;
  return paste::kModeOriginal;
}

}  // namespace

Text<std::vector<db::ClipDto>> get_clips(platform::App& app, std::optional<std::uint32_t> limit) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(db::fetch_clips(conn, limit.value_or(kDefaultListLimit)));
  });
}

Text<std::vector<db::ClipDto>> search_clips_cmd(platform::App& app, const std::string& query,
                                                std::optional<std::uint32_t> limit) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(
        db::search_clips(conn, query, std::nullopt, limit.value_or(kDefaultSearchLimit)));
  });
}

Text<std::int64_t> get_clip_count(platform::App& app) {
  return with_store(
      app, [&](db::Connection& conn, const fs::path&) { return text_of(db::count_clips(conn)); });
}

// Not built on with_store: a failed open is a finding to report, not an error to answer, so only a
// missing data directory fails this command.
Text<nlohmann::ordered_json> get_history_state(platform::App& app) {
  const fs::path dir = TRY(app.app_data_dir());
  const fs::path path = db::database_path(dir);
  std::string state = "ready";
  std::string detail;
  auto conn = db::open(dir);
  // A file whose header is whole can still have its pages damaged: the count
  // reads the index of the entries, the newest entry the table itself.
  db::Result<void> read = conn ? db::Result<void>{} : std::unexpected(conn.error());
  // Each probe runs only when every earlier one succeeded, so detail holds the first failure of
  // open, then count, then the newest entry.
  if (read) {
    if (auto count = db::count_clips(*conn); !count) read = std::unexpected(count.error());
  }
  if (read) {
    if (auto newest = db::fetch_clips(*conn, 1); !newest) read = std::unexpected(newest.error());
  }
  if (!read) {
    state = "unusable";
    detail = read.error().display();
  } else if (conn->read_only()) {
    state = "read_only";
  }
  // The page asks on every load; the log hears each new finding once.
  static std::mutex logged_mutex;
  // Starts as "ready" with no path, so the first call always differs and logs once, even when the
  // finding is ready.
  static std::string logged = "ready";
  // Path and detail are part of the finding, so a new failure text or another directory is logged
  // again even when the state is unchanged.
  const std::string finding = state + "|" + path.native() + "|" + detail;
  {
    std::lock_guard lock(logged_mutex);
    if (finding != logged) {
      if (state == "unusable")
        log.error("history database cannot be used; copies are not stored",
                  {{"path", path.native()}, {"error", detail}});
      else if (state == "read_only")
        log.warn("history database is read-only; copies are not stored", {{"path", path.native()}});
      else
        log.info("history database usable again", {{"path", path.native()}});
      logged = finding;
    }
  }
  nlohmann::ordered_json answer;
  answer["state"] = state;
  // The native path may hold bytes that are not UTF-8; the lossy decode keeps the JSON string
  // valid.
  answer["path"] = text::decode_utf8_lossy(path.native());
  answer["detail"] = detail;
  return answer;
}

Text<std::optional<db::ClipDetail>> get_clip_detail(platform::App& app, std::int64_t id) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(db::fetch_clip_detail(conn, id));
  });
}

Text<std::size_t> toggle_pin(platform::App& app, std::int64_t id, bool pinned) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(db::set_pinned(conn, id, pinned));
  });
}

Text<std::size_t> delete_clip(platform::App& app, std::int64_t id) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) -> Text<std::size_t> {
    // The paths live in the row, so they are read before it is deleted; a failure here returns
    // before anything is deleted.
    const auto files = TRY(image_files_of(conn, id));
    auto deleted = delete_links_then_row(conn, "DELETE FROM clip_tags WHERE clip_id = ?1",
                                         "DELETE FROM clips WHERE id = ?1", id);
    // A deleted entry's picture must not stay behind on disk; one already gone is fine.
    if (deleted && *deleted > 0) {
      // Each removal's error is ignored, so one missing or locked file neither stops the others
      // nor changes the answer.
      for (const auto& path : files) {
        std::error_code ignored;
        fs::remove(path, ignored);
      }
    }
    return deleted;
  });
}

Text<std::size_t> clear_history(platform::App& app) {
  return with_store(app, [&](db::Connection& conn, const fs::path& dir) -> Text<std::size_t> {
    // Image files go only after the store cleared its rows; a failed clear leaves them in place,
    // and removal problems are never reported.
    auto cleared = text_of(db::clear_clips(conn));
    if (cleared) remove_files_in(dir / "images");
    return cleared;
  });
}

Text<std::string> copy_selected(platform::App& app, const std::vector<std::int64_t>& ids) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) -> Text<std::string> {
    const auto texts = TRY(db::get_texts_for_ids(conn, ids));
    // Writing an empty text would wipe the user's clipboard for nothing.
    if (texts.empty()) return std::unexpected(std::string("所选条目不存在"));
    std::string joined;
    // Line feeds go only between texts: ["a", "b"] gives "a\nb", with none at the end.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += texts[i];
    }
    // A clipboard failure answers its text, and the joined string is not returned.
    TRY(write_plain_text(joined));
    return joined;
  });
}

std::expected<bool, UserError> paste_clip(platform::App& app, std::int64_t id,
                                          const std::string& mode) {
  // Opened here instead of through with_store because this command's error type is UserError, not
  // text.
  const fs::path dir = TRY(app.app_data_dir());
  db::Connection conn = TRY(db::open(dir));
  const auto clip = TRY(db::fetch_clip_detail(conn, id));
  if (!clip) return std::unexpected(UserError::make("clip.not_found", "条目不存在"));
  // The paste module receives the detail, the numeric mode and the folder "temp" under the data
  // directory; its result is the answer.
  return paste::paste_detail(*clip, paste_mode(mode), dir / "temp");
}

Text<std::size_t> export_texts(platform::App& app, const std::string& path) {
  // export_all_texts already answers text, so no text_of conversion is applied.
  return with_store(
      app, [&](db::Connection& conn, const fs::path&) { return db::export_all_texts(conn, path); });
}

Text<db::Stats> get_stats(platform::App& app) {
  return with_store(app, [&](db::Connection& conn, const fs::path& dir) {
    return text_of(db::get_stats(conn, dir));
  });
}

Text<std::vector<db::Tag>> list_tags(platform::App& app) {
  return with_store(
      app, [&](db::Connection& conn, const fs::path&) { return text_of(db::list_tags(conn)); });
}

Text<nlohmann::ordered_json> get_tag_map(platform::App& app) {
  return with_store(app,
                    [&](db::Connection& conn, const fs::path&) -> Text<nlohmann::ordered_json> {
                      // The map is read first; a read failure returns through TRY before anything
                      // is shaped into JSON.
                      return db::tag_map_json(TRY(db::get_tag_map(conn)));
                    });
}

Text<std::optional<std::int64_t>> create_tag(platform::App& app, const std::string& name) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    // Trimmed here, so " Work " and "Work" reach the store as the same name.
    return text_of(db::create_tag(conn, text::trim(name)));
  });
}

Text<bool> rename_tag(platform::App& app, std::int64_t id, const std::string& name) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(db::rename_tag(conn, id, text::trim(name)));
  });
}

Text<std::size_t> delete_tag(platform::App& app, std::int64_t id) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return delete_links_then_row(conn, "DELETE FROM clip_tags WHERE tag_id = ?1",
                                 "DELETE FROM tags WHERE id = ?1", id);
  });
}

Text<std::size_t> set_tag_color(platform::App& app, std::int64_t id, std::int64_t color) {
  // Checked before with_store, so a bad colour fails without opening the data directory or the
  // store.
  if (color < 0 || color > kMaxTagColor) return std::unexpected(std::string("色号无效(0~7)"));
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(db::set_tag_color(conn, id, color));
  });
}

Text<void> set_clip_tags(platform::App& app, std::int64_t clip_id,
                         const std::vector<std::int64_t>& tag_ids) {
  return with_store(app, [&](db::Connection& conn, const fs::path&) {
    return text_of(db::set_clip_tags(conn, clip_id, tag_ids));
  });
}

}  // namespace commands
