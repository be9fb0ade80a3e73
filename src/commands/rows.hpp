#pragma once
// Rows of the command table. A row names its command, its body and the
// readers of the body's arguments in the order they are read:
//
//   command("toggle_pin", commands::toggle_pin, AppArg{}, IntArg{"id"}, BoolArg{"pinned"}),
//   async_command("ai_run", ai::ai_run, AppArg{}, IntArg{"id"}, TextArg{"action"},
//                 OptTextArg{"custom"}),
//
// Running a row reads the arguments one after the other (the first that
// cannot be read rejects the call and the body does not run), runs the body
// and answers its result. An exception escaping any of that rejects the call
// with its text. An asynchronous row does all of it in a task of the shell's
// asynchronous runtime and returns at once.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/app.hpp"
#include "src/commands/answer.hpp"
#include "src/commands/args.hpp"

namespace commands {

struct Row {
  std::string_view name;
  std::function<void(platform::App& app, platform::Invocation& call)> handle;
};

namespace rows_detail {

// Reads every argument, runs the body and converts its result.
template <typename Body, typename... Readers>
answer::Answer run(platform::App& app, const platform::Invocation& invocation, const Body& body,
                   const std::tuple<Readers...>& readers) {
  const args::Call call{app, invocation};
  std::tuple<std::optional<typename decltype(std::declval<Readers>().read(call))::value_type>...>
      values;
  std::optional<std::string> failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // && stops at the first reader that fails.
    (void)([&] {
      auto value = std::get<I>(readers).read(call);
      if (!value) {
        failure = std::move(value.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*value));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<Readers...>{});
  if (failure) return {false, answer::Json(std::move(*failure))};

  return std::apply(
      [&](auto&... value) -> answer::Answer {
        if constexpr (std::is_void_v<decltype(body(std::move(*value)...))>) {
          body(std::move(*value)...);
          return {true, answer::Json(nullptr)};
        } else {
          return answer::of(body(std::move(*value)...));
        }
      },
      values);
}

// `run` with its answer sent; nothing escapes. An exception rejects the call
// with its text; should even that fail (memory exhausted), the call is left
// to its responder, which rejects it as "no answer".
template <typename Body, typename... Readers>
void answer_call(platform::App& app, const platform::Invocation& invocation, const Body& body,
                 const std::tuple<Readers...>& readers) noexcept {
  const auto reject = [&](const char* text) noexcept {
    try {
      invocation.responder.reject(std::string(text));
    } catch (...) {
    }
  };
  try {
    auto result = run(app, invocation, body, readers);
    if (result.ok)
      invocation.responder.resolve(result.value);
    else
      invocation.responder.reject(result.value);
  } catch (const std::exception& e) {
    reject(e.what());
  } catch (...) {
    reject("unknown error");
  }
}

}  // namespace rows_detail

// A command that runs to its end on the thread that delivered the call.
template <typename Body, typename... Readers>
Row command(std::string_view name, Body body, Readers... readers) {
  return {name, [body = std::move(body), readers = std::make_tuple(std::move(readers)...)](
                    platform::App& app, platform::Invocation& call) {
            rows_detail::answer_call(app, call, body, readers);
          }};
}

// A command that runs as a task of the asynchronous runtime; nothing waits for it.
template <typename Body, typename... Readers>
Row async_command(std::string_view name, Body body, Readers... readers) {
  return {name, [body = std::move(body), readers = std::make_tuple(std::move(readers)...)](
                    platform::App& app, platform::Invocation& call) {
            app.spawn([&app, call, body, readers] {
              rows_detail::answer_call(app, call, body, readers);
            });
          }};
}

}  // namespace commands
