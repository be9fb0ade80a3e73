/*
 * Front end of the command-line tool. `run` answers help and version itself; otherwise
 * `parse_args` checks the arguments into a CliCommand, and `run_command` dispatches it to list,
 * get, copy, export or stats, each opening the store through `open_db`. Everything for standard
 * output goes through `out`, which keeps the first write error in `out_errno`. `finish_output`
 * then flushes, so a command whose output was lost still exits with 1. Exit codes are 2 for
 * missing or bad arguments, 1 for a failed command or lost output, and 0 otherwise.
 */
#include "cli/cli.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli_internal.hpp"
#include "cli/usage.hpp"
#include "kit/shared_kit/data_dir.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"
#include "src/db.hpp"

namespace cli {

namespace {

// The version printed by -V and --version.
constexpr std::string_view kVersion = "0.5.12";
// The export file used when no --out is given.
constexpr std::string_view kDefaultExport = "tavrin_app_export.txt";
// The width, in code points, of the preview column in `list`.
constexpr std::size_t kPreviewChars = 80;

// Writes straight to stderr, not through `out`, so error messages never touch `out_errno`.
void print_error(std::string_view message) {
  std::string line = fmt::format("错误: {}\n", message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The reason `resolve` failed is dropped; callers always get the one fixed message.
Outcome<std::filesystem::path> data_dir() {
  if (auto dir = data_dir::resolve()) return std::move(*dir);
  // The message callers and scripts have always matched on.
  return std::unexpected(Failure{"未找到 %APPDATA% 环境变量"});
}

// Entries stored before capture decoded its text lossily may hold bytes that
// are not UTF-8; they print as U+FFFD instead of failing the whole answer.
template <typename Json>
Outcome<void> print_json(const Json& value) {
  // An exception from dumping becomes a Failure instead of ending the program.
  try {
    out(value.dump(2, ' ', false, Json::error_handler_t::replace));
    out("\n");
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(Failure{e.what()});
  }
}

// An entry id: an optional "+" or "-", then ASCII digits, within 64 bits.
std::optional<std::int64_t> parse_id(std::string_view arg) {
  return text::parse_decimal<std::int64_t>(arg);
}

// Pads to `width` characters (code points), as the list's type column wants.
std::string pad_right(std::string_view word, std::size_t width) {
  // Counts code points, not bytes: "会议" is 6 bytes but 2 characters, so it gets 3 spaces to reach
  // 5. Longer words are left as they are.
  const std::size_t chars = text::count_chars(word);
  std::string padded{word};
  if (chars < width) padded.append(width - chars, ' ');
  return padded;
}

Outcome<void> run_list(const CliCommand& cmd) {
  auto conn = open_db();
  if (!conn) return std::unexpected(conn.error());
  // The type is filtered by the store before the limit: cut first, the newest
  // entries of other types would hide every older one of the asked type.
  auto clips = cmd.search || cmd.type
                   ? db::search_clips(*conn, cmd.search.value_or(""), cmd.type, cmd.limit)
                   : db::fetch_clips(*conn, cmd.limit);
  if (!clips) return std::unexpected(fmt::format("查询失败: {}", clips.error().display()));
  // With --json, an empty result prints as [] rather than the placeholder line.
  if (cmd.json) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& clip : *clips) array.push_back(clip);
    return print_json(array);
  }
  if (clips->empty()) {
    out("(无条目)\n");
    return {};
  }
  std::string text;
  for (const auto& clip : *clips) {
    // Each line holds the id in brackets, "*" for a pinned entry or a space, the type padded to 5,
    // the UTC minute and the folded preview.
    text += fmt::format("[{}] {}{} {}  {}\n", clip.id, clip.pinned ? "*" : " ",
                        pad_right(clip.clip_type, 5), utc_minute(clip.created_at),
                        fold_preview(clip.preview));
  }
  out(text);
  return {};
}

Outcome<void> export_image(const db::ClipDetail& clip, const std::string& target) {
  // Prefers the full image and falls back to the thumbnail.
  const auto& source = clip.image_path ? clip.image_path : clip.thumb_path;
  if (!source) return std::unexpected(Failure{"图片文件不存在"});
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  // The target is checked by `db::output_path` against the data folder before copying, and its
  // failure is passed on as is.
  auto checked = db::output_path(*dir, target);
  if (!checked) return std::unexpected(checked.error());
  std::error_code ec;
  // An existing file at the target is overwritten.
  std::filesystem::copy_file(*source, *checked, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return std::unexpected(fmt::format("导出失败: {}", ec.message()));
  out(fmt::format("已导出 {} -> {}\n", *source, target));
  return {};
}

Outcome<void> print_files(const db::ClipDetail& clip) {
  std::vector<std::string> paths;
  if (clip.file_paths) {
    // Parsing without exceptions: text that is not JSON gives a value that is not an array, so the
    // list stays empty.
    auto parsed = nlohmann::json::parse(*clip.file_paths, nullptr, false);
    if (parsed.is_array()) {
      for (const auto& item : parsed) {
        // A single element that is not a string voids the whole list, so it fails the same way as
        // an empty one.
        if (!item.is_string()) {
          paths.clear();
          break;
        }
        paths.push_back(item.get<std::string>());
      }
    }
  }
  if (paths.empty()) return std::unexpected(Failure{"文件列表为空"});
  std::string text;
  for (const auto& p : paths) text += p + "\n";
  out(text);
  return {};
}

Outcome<void> run_get(const CliCommand& cmd, std::int64_t id) {
  auto conn = open_db();
  if (!conn) return std::unexpected(conn.error());
  auto clip = fetch_detail(*conn, id);
  if (!clip) return std::unexpected(clip.error());
  if (cmd.json) return print_json(nlohmann::ordered_json(*clip));
  // Image entries need --out, file entries print their paths, and every other type prints its text
  // followed by a newline.
  if (clip->clip_type == "image") {
    if (!cmd.out) {
      return std::unexpected(Failure{"图片条目必须用 --out FILE 导出 PNG(或加 --json 查看元数据)"});
    }
    return export_image(*clip, *cmd.out);
  }
  if (clip->clip_type == "files") return print_files(*clip);
  out(clip->text);
  out("\n");
  return {};
}

Outcome<void> run_export(const CliCommand& cmd) {
  auto conn = open_db();
  if (!conn) return std::unexpected(conn.error());
  const std::string path = cmd.out.value_or(std::string{kDefaultExport});
  auto written = db::export_all_texts(*conn, path);
  if (!written) return std::unexpected(written.error());
  out(fmt::format("已导出 {} 条 -> {}\n", *written, path));
  return {};
}

Outcome<void> run_stats(const CliCommand& cmd) {
  auto conn = open_db();
  if (!conn) return std::unexpected(conn.error());
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto stats = db::get_stats(*conn, *dir);
  if (!stats) return std::unexpected(fmt::format("统计失败: {}", stats.error().display()));
  if (cmd.json) return print_json(nlohmann::ordered_json(*stats));
  std::string top;
  // Top apps are joined as "app(count)" separated by ", ".
  for (const auto& [app, count] : stats->top_apps) {
    if (!top.empty()) top += ", ";
    top += fmt::format("{}({})", app, count);
  }
  // Sizes are divided as integers: 1,536 bytes print as 1 KB.
  out(fmt::format("总数: {}(24h: {},7d: {})\n来源 Top5: {}\n数据库: {} KB,图片: {} KB\n",
                  stats->total, stats->day, stats->week, top, stats->db_bytes / 1024,
                  stats->images_bytes / 1024));
  return {};
}

// Joins the parts with single spaces, for the list error message.
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (!joined.empty()) joined += ' ';
    joined += p;
  }
  return joined;
}

// The first failure to write standard output (its errno); the run then ends
// with exit code 1, never as a success with its output lost.
int out_errno = 0;

// Flushes standard output; the failure text when anything written was lost.
std::optional<std::string> finish_output() {
  // Keeps only the first error. If the flush fails with errno 0, EIO stands in.
  if (std::fflush(stdout) != 0 && out_errno == 0) out_errno = errno != 0 ? errno : EIO;
  // Also catches a stream error from an earlier write that `out` did not see as short.
  if (out_errno == 0 && std::ferror(stdout)) out_errno = EIO;
  if (out_errno == 0) return std::nullopt;
  return fmt::format("写入标准输出失败: {}", std::strerror(out_errno));
}

}  // namespace

void out(std::string_view text) {
  // A short write records errno only the first time; later calls still write.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && out_errno == 0) {
    out_errno = errno != 0 ? errno : EIO;
  }
}

Outcome<db::Connection> open_db() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  (void)std::filesystem::status(*dir, ec);
  // A missing folder is created privately before the store opens; an empty path is never created.
  if (ec && !dir->empty()) {
    ec.clear();
    ec = private_files::make_dir(*dir);
    if (ec) return std::unexpected(fmt::format("创建数据目录失败: {}", ec.message()));
  }
  auto conn = db::open(*dir);
  if (!conn) return std::unexpected(fmt::format("打开数据库失败: {}", conn.error().display()));
  return std::move(*conn);
}

Outcome<db::ClipDetail> fetch_detail(db::Connection& conn, std::int64_t id) {
  auto detail = db::fetch_clip_detail(conn, id);
  if (!detail) return std::unexpected(fmt::format("查询失败: {}", detail.error().display()));
  // The outer error is a failed query; an empty inner result means no entry has that id.
  if (!*detail) return std::unexpected(fmt::format("条目不存在: #{}", id));
  return std::move(**detail);
}

// Runs of Unicode space become one blank, and leading and trailing blanks vanish. "  a\n\n b "
// folds to "a b".
std::string fold_preview(std::string_view preview) {
  std::string folded;
  std::size_t chars = 0;
  bool pending_blank = false;
  // A character (a kept blank included) beyond the 80th ends the scan: the
  // rest of the 300-character preview cannot change the line.
  const auto cut = [&] { return std::move(folded) + "…"; };
  for (std::size_t i = 0; i < preview.size();) {
    const std::size_t start = i;
    const text::CodePoint cp = text::next_code_point(preview, i);
    i += cp.length;
    if (text::is_unicode_space(cp.value)) {
      // A blank is held back only when something is already kept, so leading spaces are dropped; a
      // blank still pending at the end is never added.
      pending_blank = !folded.empty();
      continue;
    }
    if (pending_blank) {
      // A blank that would be the 81st character ends the line with "…".
      if (chars == kPreviewChars) return cut();
      folded += ' ';
      ++chars;
      pending_blank = false;
    }
    // Exactly 80 characters print without "…"; an 81st non-blank triggers the cut.
    if (chars == kPreviewChars) return cut();
    folded.append(preview.substr(start, i - start));
    ++chars;
  }
  return folded;
}

// Flooring to days also rounds times before the epoch down. 3,723,000 ms is 1 h 2 min 3 s past
// midnight and prints as 01:02, seconds dropped.
std::string utc_minute(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> when{milliseconds{ms}};
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<minutes> time{floor<minutes>(when - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count());
}

std::expected<CliCommand, std::string> parse_args(std::string command,
                                                  std::span<const std::string> rest) {
  CliCommand cmd;
  cmd.command = std::move(command);
  // --json may appear anywhere. The four value options take the next argument even if it starts
  // with "--". Anything else, unknown options included, is positional, and a repeated option keeps
  // its last value.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--json") {
      cmd.json = true;
      continue;
    }
    const bool takes_value =
        arg == "--out" || arg == "--type" || arg == "--limit" || arg == "--search";
    if (!takes_value) {
      cmd.positional.push_back(arg);
      continue;
    }
    // A value option at the end gets its own message.
    if (i + 1 >= rest.size()) {
      if (arg == "--out") return std::unexpected(std::string{"--out 需要文件路径"});
      if (arg == "--type") return std::unexpected(std::string{"--type 需要类型"});
      if (arg == "--limit") return std::unexpected(std::string{"--limit 需要一个数值"});
      return std::unexpected(std::string{"--search 需要关键词"});
    }
    const std::string& value = rest[++i];
    if (arg == "--out") {
      cmd.out = value;
    } else if (arg == "--search") {
      cmd.search = value;
    } else if (arg == "--type") {
      if (value != "text" && value != "rich" && value != "image" && value != "files") {
        return std::unexpected(
            fmt::format("--type 无效: {}(可选 {})", value, "text|rich|image|files"));
      }
      cmd.type = value;
    } else {
      // The limit must be a decimal that fits 32 bits and is above 0.
      auto limit = text::parse_decimal<std::uint32_t>(value);
      if (!limit) return std::unexpected(fmt::format("--limit 无效: {}", value));
      if (*limit == 0) return std::unexpected(std::string{"--limit 必须大于 0"});
      cmd.limit = *limit;
    }
  }
  const std::string& name = cmd.command;
  // `list` takes no positionals, while `get` and `copy` take exactly one valid id. `export` and
  // `stats` accept positionals without any check.
  if (name == "list") {
    if (!cmd.positional.empty()) {
      return std::unexpected(fmt::format("list 不接受位置参数: {}", join(cmd.positional)));
    }
  } else if (name == "get" || name == "copy") {
    if (cmd.positional.size() != 1) {
      return std::unexpected(fmt::format("{} 需要恰好一个条目 id", name));
    }
    if (!parse_id(cmd.positional[0])) {
      return std::unexpected(fmt::format("id 无效: {}", cmd.positional[0]));
    }
  } else if (name != "export" && name != "stats") {
    return std::unexpected(fmt::format("未知命令: {}", name));
  }
  return cmd;
}

namespace {

// `parse_args` has already checked the id and the name, so `parse_id` here always yields a value
// and the last branch is `stats`.
Outcome<void> run_command(const CliCommand& cmd) {
  if (cmd.command == "list") return run_list(cmd);
  if (cmd.command == "get") return run_get(cmd, *parse_id(cmd.positional[0]));
  if (cmd.command == "copy") return run_copy(*parse_id(cmd.positional[0]));
  if (cmd.command == "export") return run_export(cmd);
  return run_stats(cmd);
}

}  // namespace

int run(std::span<const std::string> args) {
  // No arguments prints the usage on stderr and exits with 2.
  if (args.empty()) {
    std::string usage = fmt::format("{}\n", kUsage);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
  }
  const std::string& first = args[0];
  Outcome<void> done;
  // Help and version are recognized only as the first argument.
  if (first == "-h" || first == "--help") {
    out(kUsage);
    out("\n");
  } else if (first == "-V" || first == "--version") {
    out(fmt::format("tavrin {}\n", kVersion));
  } else {
    auto cmd = parse_args(first, args.subspan(1));
    if (!cmd) {
      print_error(cmd.error());
      return 2;
    }
    done = run_command(*cmd);
  }
  // Runs even after a failed command; the command's failure is reported ahead of any lost output,
  // with exit code 1 either way.
  const std::optional<std::string> lost = finish_output();
  if (!done) {
    print_error(done.error());
    return 1;
  }
  if (lost) {
    print_error(*lost);
    return 1;
  }
  return 0;
}

}  // namespace cli
