#pragma once
// The update manifest: a JSON object naming the newest version and, per
// machine, the address, size and signature of its build.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/updater/updater.hpp"

namespace platform::updater {

// The file is held in memory for the signature check, so its size is bounded.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull << 20;

// The offer for this machine's build; what is wrong with the manifest otherwise.
std::expected<Offer, std::string> read_manifest(const std::string& text);

}  // namespace platform::updater
