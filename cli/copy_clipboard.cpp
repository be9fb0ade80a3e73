// `copy` in this process, through the X11 clipboard writer. Only the helper
// program links this (and with it X11 and the image codecs).
#include <cstdio>

#include <fmt/format.h>

#include "cli/cli_internal.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/paste.hpp"

namespace cli {

Outcome<void> run_copy(std::int64_t id) {
  Outcome<db::ClipDetail> clip;
  {
    // Closed before the serving child is forked, so it holds no database file.
    auto conn = open_db();
    if (!conn) return std::unexpected(conn.error());
    clip = fetch_detail(*conn, id);
  }
  if (!clip) return std::unexpected(clip.error());
  // The short-lived form starts no thread, so the serving child below can be
  // forked safely.
  platform::install(platform::x11::make_services(platform::x11::Mode::ShortLived));
  if (auto written = paste::copy_detail_to_clipboard(*clip); !written) {
    return std::unexpected(written.error().display());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto served = platform::services().clipboard->keep_serving_after_exit(); !served) {
    return std::unexpected(served.error());
  }
  out(fmt::format("已复制 #{}({})到剪贴板\n", clip->id, clip->clip_type));
  return {};
}

}  // namespace cli
