// `copy` in the lean tool: the only command that needs the display and the
// image codecs, so it runs in the helper program, and every other command
// starts without loading those libraries. The helper is beside the tool in the
// build tree, and in the prefix's helper folder once installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/cli_internal.hpp"

#ifndef TAVRIN_COPY_HELPER_DIR
#define TAVRIN_COPY_HELPER_DIR "."
#endif

namespace cli {

namespace {

constexpr const char* kHelperName = "tavrin_copy";

std::filesystem::path helper_path(const std::filesystem::path& tool_dir) {
  const auto installed = (tool_dir / TAVRIN_COPY_HELPER_DIR / kHelperName).lexically_normal();
  if (::access(installed.c_str(), X_OK) == 0) return installed;
  return tool_dir / kHelperName;
}

}  // namespace

Outcome<void> run_copy(std::int64_t id) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("无法启动 {}: {}", kHelperName, ec.message()));
  std::string helper = helper_path(self.parent_path()).string();
  std::string command = "copy";
  std::string id_text = std::to_string(id);
  char* argv[] = {helper.data(), command.data(), id_text.data(), nullptr};
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(helper.c_str(), argv);
  return std::unexpected(fmt::format("无法启动 {}: {}", helper, std::strerror(errno)));
}

}  // namespace cli
