// The codecs of the kinds that come with the runtime, but for records
// (detail/record.h) and choices (choices.h): each reads, writes, finds empty
// and describes its schema in one specialisation of json::Codec; a new
// built-in kind is one more. Included by codec.h (include that).
#pragma once

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/detail/map_keys.h"
#include "orvale/json/detail/record.h"
#include "orvale/json/detail/separator.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {
namespace detail {

/// A number's text read as a double, correctly rounded; false beyond the
/// double range (a value too small for it is zero).
[[nodiscard]] bool parseDouble(std::string_view digits, double& value);

/// The shortest text that reads back as `value` (finite), laid out as
/// ECMAScript's Number-to-String does, negative zero as -0. `out` holds at
/// least kDoubleText bytes; gives the length.
inline constexpr std::size_t kDoubleText = 32;
[[nodiscard]] std::size_t formatDouble(double value, char* out);

/// A whole number's text (no point, no exponent) read into `value`; false
/// when it is not one or does not fit.
template <class I>
[[nodiscard]] bool parseWhole(std::string_view digits, I& value) {
  if (digits.empty() || digits.find_first_of(".eE") != std::string_view::npos) return false;
  if constexpr (std::is_unsigned_v<I>) {
    if (digits.front() == '-') {
      if (digits != "-0") return false;
      value = 0;
      return true;
    }
  }
  I parsed{};
  const char* const first = digits.data();
  const char* const end = first + digits.size();
  const auto [ptr, ec] = std::from_chars(first, end, parsed);
  if (ec != std::errc{} || ptr != end) return false;
  value = parsed;
  return true;
}

/// A time read from an RFC 3339 date-time text: the second it names, in
/// UTC, and the nanoseconds of its fraction (digits beyond them dropped).
struct ParsedTime {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;
};
/// Reads "2027-03-01T12:00:00Z", "2027-03-01t13:30:00.25+01:30": a date
/// that exists, 'T' (or 't'), hours to 23, minutes and seconds to 59 (a leap
/// second is refused), an optional fraction of one digit or more, and 'Z'
/// (or 'z') or an offset of hours to 23 and minutes to 59. False for any
/// other text.
[[nodiscard]] bool parseTime(std::string_view text, ParsedTime& time);
/// Appends "YYYY-MM-DDTHH:MM:SS", the first `fractionDigits` digits of the
/// nanoseconds after a full stop with trailing zeros dropped (none when
/// they are all zero), and "Z"; false for a year outside 0000 to 9999.
[[nodiscard]] bool formatTime(std::chrono::sys_seconds at, std::uint32_t nanos, int fractionDigits, std::string& out);

template <class I>
struct WholeCodec {
  static void read(ValueReader& in, I& value) {
    if (!in.at(Kind::number)) return;
    const std::string_view digits = in.number();
    if (!parseWhole(digits, value)) in.refuse(Kind::number, digits);
  }
  static void write(ValueWriter& out, I value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.number(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }
  static bool empty(I value) { return value == 0; }
  /// An integer within the type's range, or within the field's minimum and
  /// maximum where they are tighter.
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    SchemaUse rest = use;
    rest.limits.minimum.reset();
    rest.limits.maximum.reset();
    out.open(rest);
    out.type("integer", use.nullable);
    using Wide = std::conditional_t<std::is_signed_v<I>, std::int64_t, std::uint64_t>;
    const Wide least = std::numeric_limits<I>::min();
    const Wide most = std::numeric_limits<I>::max();
    const std::optional<Bound>& low = use.limits.minimum;
    const std::optional<Bound>& high = use.limits.maximum;
    out.bound("minimum", low && compare(least, *low) < 0 ? *low : Bound(least));
    out.bound("maximum", high && compare(most, *high) > 0 ? *high : Bound(most));
    out.close();
  }
};

}  // namespace detail

template <>
struct Codec<bool> {
  static constexpr std::string_view typeName = "bool";
  static void read(ValueReader& in, bool& value) {
    if (in.at(Kind::boolean)) value = in.boolean();
  }
  static void write(ValueWriter& out, bool value) { out.boolean(value); }
  static bool empty(bool value) { return !value; }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) { out.typed(use, "boolean"); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view typeName = "string";
  static void read(ValueReader& in, std::string& value) {
    if (in.at(Kind::string)) in.string(value);
  }
  static void write(ValueWriter& out, const std::string& value) { out.text(value); }
  static bool empty(const std::string& value) { return value.empty(); }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) { out.typed(use, "string"); }
};

template <>
struct Codec<std::int64_t> : detail::WholeCodec<std::int64_t> {
  static constexpr std::string_view typeName = "int64";
};
template <>
struct Codec<std::int32_t> : detail::WholeCodec<std::int32_t> {
  static constexpr std::string_view typeName = "int32";
};
template <>
struct Codec<std::uint64_t> : detail::WholeCodec<std::uint64_t> {
  static constexpr std::string_view typeName = "uint64";
};
template <>
struct Codec<std::uint32_t> : detail::WholeCodec<std::uint32_t> {
  static constexpr std::string_view typeName = "uint32";
};

template <>
struct Codec<double> {
  static constexpr std::string_view typeName = "float64";
  static void read(ValueReader& in, double& value) {
    if (!in.at(Kind::number)) return;
    const std::string_view digits = in.number();
    if (!detail::parseDouble(digits, value)) in.refuse(Kind::number, digits);
  }
  /// NaN and the infinities have no JSON form: they fail the write.
  static void write(ValueWriter& out, double value) {
    if (std::isnan(value)) return out.fail("NaN is not a JSON number");
    if (std::isinf(value)) return out.fail(value > 0 ? "+Inf is not a JSON number" : "-Inf is not a JSON number");
    char text[detail::kDoubleText];
    out.number(std::string_view(text, detail::formatDouble(value, text)));
  }
  static bool empty(double value) { return value == 0; }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) { out.typed(use, "number"); }
};

/// A time on the system clock (std::chrono::sys_seconds, or a sys_time of
/// milliseconds, microseconds or nanoseconds), kept in documents as an RFC
/// 3339 date-time text: read with any offset and fraction, the fraction cut
/// to the duration's precision (toward the past); another text fails as
/// "cannot read string 2027-02-30T00:00:00Z into expires of type time".
/// Written in UTC, with as many fraction digits as it needs:
/// "2027-03-01T11:30:00.25Z". Empty at the epoch. Its schema: a string of
/// "format": "date-time".
template <class D>
requires(D::period::num == 1 && 1000000000 % D::period::den == 0) struct Codec<std::chrono::sys_time<D>> {
  using Time = std::chrono::sys_time<D>;
  static constexpr std::string_view typeName = "time";
  static void read(ValueReader& in, Time& value) {
    using namespace std::chrono;
    if (!in.at(Kind::string)) return;
    const std::string text = in.text();
    detail::ParsedTime parsed;
    if (!detail::parseTime(text, parsed) || parsed.seconds < floor<seconds>(Time::min()) + seconds(1) ||
        parsed.seconds > floor<seconds>(Time::max()) - seconds(1)) {
      return in.refuse(Kind::string, text);
    }
    // Each part in D: seconds and nanoseconds together could leave the range of either.
    value = floor<D>(parsed.seconds) + floor<D>(nanoseconds(parsed.nanos));
  }
  static void write(ValueWriter& out, const Time& value) {
    using namespace std::chrono;
    const sys_seconds whole = floor<seconds>(value);
    const auto nanos = static_cast<std::uint32_t>(duration_cast<nanoseconds>(value - whole).count());
    constexpr int kDigits = D::period::den == 1 ? 0 : D::period::den <= 1000 ? 3 : D::period::den <= 1000000 ? 6 : 9;
    std::string text;
    if (!detail::formatTime(whole, nanos, kDigits, text)) return out.fail("its year is outside 0000 to 9999");
    out.text(text);
  }
  static bool empty(const Time& value) { return value.time_since_epoch().count() == 0; }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.type("string", use.nullable);
    out.key("format");
    out.text("date-time");
    out.close();
  }
};

/// One value of any kind, kept as its bytes; null is kept as `null`.
template <>
struct Codec<RawValue> {
  static constexpr std::string_view typeName = "raw value";
  static constexpr bool takesNull = true;
  static void read(ValueReader& in, RawValue& value) { value = in.raw(); }
  static void write(ValueWriter& out, const RawValue& value) { out.raw(value); }
  static bool empty(const RawValue& value) { return value.absent(); }
  /// Any value, null too.
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.close();
  }
};

/// As T, present; null makes it absent; absent is written null.
template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool takesNull = true;
  static void appendTypeName(std::string& out) {
    out += "optional ";
    detail::appendTypeName<T>(out);
  }
  static void read(ValueReader& in, std::optional<T>& value) {
    if (in.kind() == Kind::null) {
      value.reset();
      in.skip();
      return;
    }
    // Assigned, not emplaced: clang decides emplace's constraint once, and a
    // record nested in the record being declared is not yet default
    // constructible there when its members have initialisers.
    if (!value) value = T();
    detail::readWrapped(in, *value);  // a mismatch names the optional type
  }
  static void write(ValueWriter& out, const std::optional<T>& value) {
    if (!value) return out.null();
    detail::writeWrapped(out, *value);
  }
  static bool empty(const std::optional<T>& value) { return !value.has_value(); }
  /// As T's, null accepted.
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    detail::describeMember<T>(out, use.withNull(true));
  }
};

/// A JSON array: its elements, in order, replace the contents; null clears.
template <class T>
struct Codec<std::vector<T>> {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no json::Codec: use std::vector<std::optional<bool>>");
  static constexpr bool takesNull = true;
  static void appendTypeName(std::string& out) {
    if constexpr (std::is_same_v<T, RawValue>) {
      out += "array of raw values";  // the text a list of raw values has always had
    } else {
      out += "array of ";
      detail::appendTypeName<T>(out);
    }
  }
  static void read(ValueReader& in, std::vector<T>& value) {
    if (in.kind() == Kind::null) value.clear();
    if (!in.at(Kind::array)) return;
    value.clear();
    detail::Decoder& d = in.cursor();
    if (!d.enterArray()) return;
    std::size_t index = 0;
    do {
      const PathNode node{{}, in.path(), index++, true, d.here()};
      detail::readMember(d, value.emplace_back(), &node);
    } while (d.nextElement());
  }
  static void write(ValueWriter& out, const std::vector<T>& value) {
    detail::Encoder& e = out.encoder();
    if constexpr (std::is_same_v<T, RawValue>) {
      e.rawList(value);
      return;
    }
    e.open('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) e.comma();
      const PathNode node{{}, out.path(), i, true};
      detail::writeMember(e, value[i], &node);
    }
    e.close(']');
  }
  static bool empty(const std::vector<T>& value) { return value.empty(); }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.type("array", use.nullable);
    out.key("items");
    out.held<T>("items", {}, SchemaUse::plain(!detail::kRefusesNull<T>));
    out.close();
  }
};
/// A JSON object: each member added under its key (a repeated key: the last
/// wins); null clears. A member whose value is null is an entry when the
/// value kind takes null (optional, list, map, raw value); for any other kind
/// it fails ("cannot read null into budget.high of type uint32"). Keys are compared as they read back once written:
/// keys that differ only in invalid bytes (each written as \ufffd) or in
/// U+FFFD itself (a lone surrogate escape reads as U+FFFD) are one key, on
/// reading (the later wins, under its own bytes) and on writing (a valid key
/// wins over the others, else the last in byte order), so no written object
/// holds a key twice. Written with its keys in byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr bool takesNull = true;
  static void appendTypeName(std::string& out) {
    out += "map of ";
    detail::appendTypeName<T>(out);
  }
  static void read(ValueReader& in, std::map<std::string, T>& value) {
    if (in.kind() == Kind::null) value.clear();
    if (!in.at(Kind::object)) return;
    detail::Decoder& d = in.cursor();
    if (!d.enterObject()) return;
    detail::KeysWrittenAlike alike;
    do {
      std::string key(d.key());
      if (d.kind() == Kind::null && !detail::kTakesNull<T>) {
        // Null gives this kind no value: the entry fails, never disappears.
        const PathNode node{key, in.path(), 0, false, d.here()};
        d.mismatch(Kind::null, &node, &detail::appendTypeName<T>);
        d.skipValue();
        continue;
      }
      alike.dropOthers(value, key);
      const auto entry = value.insert_or_assign(std::move(key), T{}).first;
      const PathNode node{entry->first, in.path(), 0, false, d.here()};
      detail::readMember(d, entry->second, &node);
    } while (d.nextMember());
  }
  static void write(ValueWriter& out, const std::map<std::string, T>& value) {
    // Keys set through the API may read back alike; only one of each such
    // group is written (see KeysWrittenAlike::losers).
    const std::set<std::string_view> skipped = detail::KeysWrittenAlike::losers(value);
    detail::Encoder& e = out.encoder();
    e.open('{');
    detail::Separator comma;
    for (const auto& [key, entry] : value) {
      if (!skipped.empty() && skipped.contains(key)) continue;
      if (comma.needed()) e.comma();
      e.key(key);
      const PathNode node{key, out.path()};
      detail::writeMember(e, entry, &node);
    }
    e.close('}');
  }
  static bool empty(const std::map<std::string, T>& value) { return value.empty(); }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.type("object", use.nullable);
    out.key("additionalProperties");
    out.held<T>("additionalProperties", {}, SchemaUse::plain(detail::kTakesNull<T>));
    out.close();
  }
};

}  // namespace orvale::json
