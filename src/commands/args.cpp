/*
 * Reads typed command arguments out of a call's JSON args. lookup finds a key, required turns a
 * missing key into an error, and each Arg::read then checks the type and range. Every failure
 * becomes one text naming the key and the command, with a reason that quotes the offending value
 * via describe. whole handles unsigned and signed JSON integers separately so that no value is
 * silently wrapped.
 */
#include "src/commands/args.hpp"

#include <limits>

namespace commands::args {
namespace {

using nlohmann::json;

// The JSON reader's name of a value, as the descriptions quote it.
std::string describe(const json& value) {
  // For example, 3.5 reads as "floating point `3.5`" and true as "boolean `true`". Any other type
  // reads as "bytes".
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      // Strings are dumped with their quotes, and invalid UTF-8 is replaced instead of making the
      // dump throw.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    default:
      return "bytes";
  }
}

std::string out_of_range(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

// A whole number in [lowest, highest], or the description of why not.
std::expected<std::int64_t, std::string> whole(const json& value, std::int64_t lowest,
                                               std::int64_t highest, std::string_view expected) {
  // Checked first because non-negative integers may be held as unsigned, and reading
  // 18446744073709551615 as int64 would wrap to -1. Only the upper bound applies, since every
  // caller's lowest bound is zero or below.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(highest))
      return std::unexpected(out_of_range(value, expected));
    return static_cast<std::int64_t>(n);
  }
  // Floating values, even whole ones, are a type mismatch rather than a range error.
  if (!value.is_number_integer()) return std::unexpected(mismatch(value, expected));
  const auto n = value.get<std::int64_t>();
  // For example, -1 read as u32 gives "invalid value: integer `-1`, expected u32".
  if (n < lowest || n > highest) return std::unexpected(out_of_range(value, expected));
  return n;
}

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::string invalid_args(const Call& call, std::string_view key, std::string_view description) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call.invocation.cmd,
                     description);
}

std::string mismatch(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// A non-object args value, such as an array or null, counts as every key absent. The returned
// pointer points into the call's args and is valid only while the call lives.
Read<const json*> lookup(const Call& call, std::string_view key) {
  const json& args = call.invocation.args;
  if (args.is_binary())
    return std::unexpected(invalid_args(
        call, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.invocation.cmd, key)));
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A lookup failure passes through unchanged; only a cleanly absent key becomes the "missing
// required key" error.
Read<const json*> required(const Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (value && !*value)
    return std::unexpected(invalid_args(
        call, key, fmt::format("command {} missing required key {}", call.invocation.cmd, key)));
  return value;
}

Read<std::shared_ptr<platform::Window>> WindowArg::read(const Call& call) const {
  if (call.invocation.window) return call.invocation.window;
  return std::unexpected(fmt::format("the window of command `{}` is gone", call.invocation.cmd));
}

Read<std::int64_t> IntArg::read(const Call& call) const {
  auto value = TRY(required(call, key));
  auto n = whole(*value, kI64Min, kI64Max, "i64");
  if (!n) return std::unexpected(invalid_args(call, key, n.error()));
  return *n;
}

// An absent key and an explicit null both mean no limit, while 0 is a valid limit.
Read<std::optional<std::uint32_t>> LimitArg::read(const Call& call) const {
  auto value = TRY(lookup(call, key));
  if (!value || value->is_null()) return std::optional<std::uint32_t>{};
  auto n = whole(*value, 0, kU32Max, "u32");
  if (!n) return std::unexpected(invalid_args(call, key, n.error()));
  return static_cast<std::uint32_t>(*n);
}

Read<bool> BoolArg::read(const Call& call) const {
  auto value = TRY(required(call, key));
  if (!value->is_boolean())
    return std::unexpected(invalid_args(call, key, mismatch(*value, "a boolean")));
  return value->get<bool>();
}

// Integers are accepted as well and converted to double.
Read<double> NumberArg::read(const Call& call) const {
  auto value = TRY(required(call, key));
  if (!value->is_number()) return std::unexpected(invalid_args(call, key, mismatch(*value, "f64")));
  return value->get<double>();
}

Read<std::string> TextArg::read(const Call& call) const {
  auto value = TRY(required(call, key));
  if (!value->is_string())
    return std::unexpected(invalid_args(call, key, mismatch(*value, "a string")));
  return value->get<std::string>();
}

// Null is treated the same as absent; any other non-string value is an error.
Read<std::optional<std::string>> OptTextArg::read(const Call& call) const {
  auto value = TRY(lookup(call, key));
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string())
    return std::unexpected(invalid_args(call, key, mismatch(*value, "a string")));
  return value->get<std::string>();
}

// The length is checked before any item is parsed. The first bad item fails the whole list, and
// the message does not say which item it was.
Read<std::vector<std::int64_t>> IntListArg::read(const Call& call) const {
  auto value = TRY(required(call, key));
  if (!value->is_array())
    return std::unexpected(invalid_args(call, key, mismatch(*value, "a sequence")));
  // A page never sends more; a longer list would hold the store for seconds.
  if (value->size() > IntListArg::kMaxItems)
    return std::unexpected(invalid_args(call, key,
                                        fmt::format("invalid length {}, expected at most {} items",
                                                    value->size(), IntListArg::kMaxItems)));
  std::vector<std::int64_t> ids;
  ids.reserve(value->size());
  for (const json& item : *value) {
    auto n = whole(item, kI64Min, kI64Max, "i64");
    if (!n) return std::unexpected(invalid_args(call, key, n.error()));
    ids.push_back(*n);
  }
  return ids;
}

}  // namespace commands::args
