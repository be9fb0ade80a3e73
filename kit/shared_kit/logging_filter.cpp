// The target filter, read from a directive such as "tavrin_app=info,info".
#include <algorithm>
#include <cctype>
#include <utility>

#include "kit/shared_kit/logging_internal.hpp"

namespace logging::detail {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The least level a directive word admits, or nothing when it names no level.
std::optional<int> level_word(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, int> kWords[] = {
      {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}, {"off", 5}};
  for (const auto& [name, min] : kWords) {
    if (lower == name) return min;
  }
  return std::nullopt;
}

}  // namespace

bool Filter::admits(std::string_view target, Level level) const {
  int min = fallback_;
  std::size_t best = 0;
  bool matched = false;
  for (const Rule& r : rules_) {
    const bool hit = target == r.prefix ||
                     (target.size() > r.prefix.size() + 1 && target.starts_with(r.prefix) &&
                      target.substr(r.prefix.size(), 2) == "::");
    // The longest matching prefix decides; a later rule for the same prefix wins.
    if (hit && (!matched || r.prefix.size() >= best)) {
      matched = true;
      best = r.prefix.size();
      min = r.min;
    }
  }
  return static_cast<int>(level) >= min;
}

Filter parse_directive(std::string_view directive) {
  Filter filter;
  std::optional<int> fallback;
  while (!directive.empty()) {
    const std::size_t comma = directive.find(',');
    const std::string_view entry = trim(directive.substr(0, comma));
    directive = comma == std::string_view::npos ? std::string_view{} : directive.substr(comma + 1);
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (const auto min = level_word(entry)) {
        fallback = *min;
      } else if (entry.find_first_of("[]{}") == std::string_view::npos) {
        filter.rules_.push_back({std::string(entry), 0});
      }
      continue;
    }
    const std::string_view target = trim(entry.substr(0, eq));
    const auto min = level_word(trim(entry.substr(eq + 1)));
    if (target.empty() || !min || target.find_first_of("[]{}") != std::string_view::npos) continue;
    filter.rules_.push_back({std::string(target), *min});
  }
  // With no readable entry at all only errors pass; otherwise unlisted targets stay silent.
  filter.fallback_ = fallback.value_or(filter.rules_.empty() ? 4 : Filter::kOff);
  return filter;
}

}  // namespace logging::detail
