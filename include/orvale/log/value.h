// Log values: what a logging call takes and an entry's fields hold (text, a
// failure, a boolean, a number, or a type of the caller's own with
// toLogText), their text form, and how the plain logging calls turn their
// values into a message. Included by the logging core (core.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvale/error.h"
#include "orvale/json/detail/separator.h"

namespace orvale::log {

/// A type of the caller's own becomes a log value when an overload
/// `std::string toLogText(const T&)` is found for it by argument-dependent
/// lookup. It is turned into text only once a call has passed the level test.
template <class T>
concept HasLogText = requires(const T& value) {
  { toLogText(value) } -> std::convertible_to<std::string>;
};

/// One log value: the value of a field or a piece of a message.
///
/// Kinds: text, a failure (orvale::Error), a boolean, a signed or unsigned
/// 64-bit integer and a double. Narrower integers and floats widen; a `char`
/// is a one-byte text; a type with `toLogText` becomes its text.
///
/// Text form (messages, console lines): a text unchanged, a failure its
/// message, "true"/"false", integers in decimal, a double in the shortest
/// form that reads back to the same number ("0.5", "1e+20"; "inf", "-inf",
/// "nan" when not finite).
class Value {
 public:
  using Variant = std::variant<std::string, orvale::Error, bool, std::int64_t, std::uint64_t, double>;

  /// An empty text.
  Value() = default;
  Value(std::string text) : v_(std::move(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(char c) : v_(std::string(1, c)) {}
  Value(orvale::Error error) : v_(std::move(error)) {}
  Value(bool b) : v_(b) {}
  template <std::signed_integral T>
  Value(T n) : v_(static_cast<std::int64_t>(n)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T n) : v_(static_cast<std::uint64_t>(n)) {}
  template <std::floating_point T>
  Value(T x) : v_(static_cast<double>(x)) {}
  template <class T>
  requires HasLogText<T> Value(const T& value) : v_(std::string(toLogText(value))) {}

  [[nodiscard]] const Variant& variant() const { return v_; }
  /// The text when the value is a text, else null.
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

/// An entry's named fields. Keys are unique; iteration runs in byte order of
/// the keys, which the JSON line relies on.
using Fields = std::map<std::string, Value, std::less<>>;

/// The text form of a value (see Value).
[[nodiscard]] std::string textOf(const Value& value);

namespace detail {

void appendValue(std::string& out, const Value& value);
void appendInt(std::string& out, std::int64_t n);
void appendUint(std::string& out, std::uint64_t n);
void appendDouble(std::string& out, double x);
/// The formatted message of the f-operations (see Logger::Logf).
[[nodiscard]] std::string formatMessage(std::string_view format, std::span<const Value> values);

template <class T>
inline constexpr bool kUnsupportedValue = false;

template <class T>
void appendText(std::string& out, const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Value>) {
    appendValue(out, value);
  } else if constexpr (std::is_same_v<D, orvale::Error>) {
    out += value.message;
  } else if constexpr (std::is_same_v<D, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    out += value;
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::signed_integral<D>) {
    appendInt(out, static_cast<std::int64_t>(value));
  } else if constexpr (std::unsigned_integral<D>) {
    appendUint(out, static_cast<std::uint64_t>(value));
  } else if constexpr (std::floating_point<D>) {
    appendDouble(out, static_cast<double>(value));
  } else if constexpr (HasLogText<D>) {
    out += toLogText(value);
  } else {
    static_assert(kUnsupportedValue<D>,
                  "a log value is a text, an orvale::Error, a bool, a number, a log::Value "
                  "or a type with toLogText");
  }
}

/// The message of a plain logging call: a single value is its text form
/// (a text unchanged, a failure its message); several values are their text
/// forms joined with one space between each pair; no value is an empty text.
template <class... V>
[[nodiscard]] std::string messageOf(V&&... values) {
  if constexpr (sizeof...(V) == 1 && (std::is_same_v<V, std::string> && ...)) {
    return std::string(std::forward<V>(values)...);  // a moved-in text is used as it is
  } else if constexpr (sizeof...(V) == 0) {
    return std::string();
  } else {
    std::string out;
    json::detail::Separator space;
    const auto one = [&](const auto& value) {
      if (space.needed()) out += ' ';
      appendText(out, value);
    };
    (one(values), ...);
    return out;
  }
}

}  // namespace detail

}  // namespace orvale::log
