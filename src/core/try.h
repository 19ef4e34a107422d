// TRY for std::expected: the value of an expected, or a return of its error from the enclosing
// function. It stands where `if (!x) return std::unexpected(x.error());` would, so that the line
// says what is done and the error goes up unchanged.
//
//   std::string text = TRY(read_file(path));   // the value, or the caller gets read_file's error
//   TRY(write_text(path, text));               // an expected<void>: only the error matters
//
// The enclosing function returns a std::expected whose error type the error converts to. The
// expression is evaluated once. (A GNU statement expression, which GCC and Clang both accept.)
#pragma once

#include <expected>
#include <utility>

#define TRY(expression)                                                       \
  ({                                                                          \
    auto&& try_result_ = (expression);                                        \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })
