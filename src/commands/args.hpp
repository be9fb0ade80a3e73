#pragma once
// Argument readers of the command table. Each reader takes one argument of a
// page call, either from the page's JSON object by its key or from the shell
// (the application, a managed state, the sending window), and answers the
// value or the complete error text that rejects the call.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/shared_kit/try.hpp"
#include "platform/app.hpp"

namespace commands::args {

// One call as the readers see it.
struct Call {
  platform::App& app;
  const platform::Invocation& invocation;
};

template <typename T>
using Read = std::expected<T, std::string>;

// "invalid args `{key}` for command `{cmd}`: {description}".
std::string invalid_args(const Call& call, std::string_view key, std::string_view description);

// The page's value under `key`: nullptr when the key is absent; an error when
// the call carried raw bytes instead of a JSON object.
Read<const nlohmann::json*> lookup(const Call& call, std::string_view key);

// The value under `key`, which must be there.
Read<const nlohmann::json*> required(const Call& call, std::string_view key);

// How a JSON value that does not fit is described: "invalid type: string
// \"5\", expected i64".
std::string mismatch(const nlohmann::json& value, std::string_view expected);

// ---- from the shell ----

// "app": the application handle.
struct AppArg {
  Read<std::reference_wrapper<platform::App>> read(const Call& call) const { return call.app; }
};

// "window": the window whose page made the call.
struct WindowArg {
  Read<std::shared_ptr<platform::Window>> read(const Call& call) const;
};

// "state": the managed state of type T.
template <typename T>
struct StateArg {
  Read<std::shared_ptr<T>> read(const Call& call) const {
    if (auto held = call.app.template state<T>()) return held;
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before "
        "using this command",
        call.invocation.cmd));
  }
};

// ---- from the page ----

// A number without fraction in the signed 64-bit range.
struct IntArg {
  std::string_view key;
  Read<std::int64_t> read(const Call& call) const;
};

// A number without fraction from 0 to 4294967295; null or absent: not given.
struct LimitArg {
  std::string_view key;
  Read<std::optional<std::uint32_t>> read(const Call& call) const;
};

struct BoolArg {
  std::string_view key;
  Read<bool> read(const Call& call) const;
};

// Any JSON number, as a 64-bit float.
struct NumberArg {
  std::string_view key;
  Read<double> read(const Call& call) const;
};

struct TextArg {
  std::string_view key;
  Read<std::string> read(const Call& call) const;
};

// A string; null or absent: not given.
struct OptTextArg {
  std::string_view key;
  Read<std::optional<std::string>> read(const Call& call) const;
};

// An array of integers as IntArg reads them, of at most kMaxItems; may be empty.
struct IntListArg {
  static constexpr std::size_t kMaxItems = 10'000;
  std::string_view key;
  Read<std::vector<std::int64_t>> read(const Call& call) const;
};

// A JSON object read into the record T through its from_json, which decides
// the keys it requires (the sync configuration requires all four of its keys).
template <typename T>
struct RecordArg {
  std::string_view key;
  Read<T> read(const Call& call) const {
    auto value = TRY(required(call, key));
    if (!value->is_object())
      return std::unexpected(invalid_args(call, key, mismatch(*value, "a map")));
    try {
      return value->template get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(invalid_args(call, key, e.what()));
    }
  }
};

}  // namespace commands::args
