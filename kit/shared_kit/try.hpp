#pragma once
// TRY(result): the value of a std::expected, or a return from the enclosing
// function with its error, converted through kit/shared_kit/errors.hpp when
// the function fails with another type. A GCC statement expression.

#include <utility>

#include "kit/shared_kit/errors.hpp"

#define TRY(...)                                                               \
  __extension__({                                                              \
    auto&& try_result_ = (__VA_ARGS__);                                        \
    if (!try_result_) return ::errors::Passed{std::move(try_result_).error()}; \
    *std::move(try_result_);                                                   \
  })
