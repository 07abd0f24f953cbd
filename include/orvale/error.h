// Failures as values. Every operation of the runtime that can fail returns a
// Result; the text of an Error is the whole contract: the runtime logs it
// unchanged, so lower layers never add wording of their own.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvale {

/// A failure: the message text is exactly what a user or a log line sees.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

/// Success carrying a T, or an Error.
template <class T = void>
using Result = std::expected<T, Error>;

/// `return fail("unexpected end of JSON input");`
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace orvale
