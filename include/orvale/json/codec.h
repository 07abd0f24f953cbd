// Codecs: how each kind of record member is read from JSON, written as JSON,
// and found empty (for omitWhenEmpty). The reader and the writer pick a
// member's codec by its type, `json::Codec<M>`; codecs for optional values,
// lists and maps are composed from the codec of what they hold.
//
// Kinds that come with the runtime: bool, std::string, std::int64_t,
// std::int32_t, std::uint64_t, std::uint32_t, double, json::RawValue, any
// record (a type that declares `fields`), any enumeration whose texts are
// declared in `json::Choices` (see the end of this file), and
// std::optional<T>, std::vector<T> and std::map<std::string, T> of any of
// these, to any depth, and std::map<E, T> keyed by such an enumeration.
//
// An adapter adds a kind of its own by specialising `json::Codec` in its own
// code, before the record that uses it. A duration kept in documents as a
// text such as "1m30s":
//
//   struct Duration { std::int64_t seconds = 0; };
//
//   template <>
//   struct orvale::json::Codec<Duration> {
//     static constexpr std::string_view typeName = "duration";  // in failure texts
//     // Optional: its values in the record's JSON Schema (schema.h).
//     static constexpr std::string_view schema = R"({"type":"string"})";
//     static void read(ValueReader& in, Duration& value) {
//       if (!in.at(Kind::string)) return;  // null: no change; another kind: mismatch
//       const std::string text = in.text();
//       if (!parseDuration(text, value)) in.refuse(Kind::string, text);
//       // "cannot read string 1m3x into timeout of type duration"
//     }
//     static void write(ValueWriter& out, const Duration& value) {
//       if (value.seconds < 0) return out.fail("a duration is never negative");
//       out.text(formatDuration(value));                  // "1m30s"
//     }
//     static bool empty(const Duration& value) { return value.seconds == 0; }
//   };
//
// A codec may also declare `static constexpr bool takesNull = true` when its
// read gives null a meaning of its own (as the optional, list, map and raw
// value codecs do): a map then keeps a member whose value is null as an
// entry; without it such a member fails the load.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/json/detail/decode.h"
#include "orvale/json/detail/encode.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {

/// The codec of member type `T`: `typeName` (or `appendTypeName(out)`),
/// `read(ValueReader&, T&)`, `write(ValueWriter&, const T&)` and
/// `empty(const T&)`. Only its specialisations are defined.
template <class T>
struct Codec;

/// A member type that has a codec.
template <class T>
concept HasCodec = requires {
  sizeof(Codec<T>);
};

/// The texts of an enumeration, declared once by the adapter; the codec
/// comes with them (see the end of this file). Only its specialisations are
/// defined.
template <class E>
struct Choices;

/// An enumeration whose texts are declared.
template <class E>
concept HasChoices = std::is_enum_v<E> && requires {
  std::string_view(Choices<E>::typeName);
  Choices<E>::values;
};

/// What a codec's read sees: the value at the reader's cursor and where it
/// stands. Each read takes (or skips) exactly one value.
class ValueReader {
 public:
  ValueReader(detail::Decoder& cursor, const PathNode* path, TypeNameFn type)
      : cursor_(cursor), path_(path), type_(type) {}

  /// The kind of the value.
  [[nodiscard]] Kind kind() const { return cursor_.kind(); }
  /// Passes over the value.
  void skip() { cursor_.skipValue(); }
  /// At true or false: takes it.
  [[nodiscard]] bool boolean() { return cursor_.takeBool(); }
  /// At a string: takes its text, escapes resolved (a surrogate pair joined,
  /// a lone surrogate escape as U+FFFD), other bytes kept as read.
  void string(std::string& text) { cursor_.readString(text); }
  [[nodiscard]] std::string text() {
    std::string out;
    cursor_.readString(out);
    return out;
  }
  /// At a number: takes it and gives its text as written.
  [[nodiscard]] std::string_view number() { return cursor_.takeValue(); }
  /// Takes any value as a raw value.
  [[nodiscard]] RawValue raw() { return cursor_.takeRaw(); }
  /// The value is of a kind this member cannot hold: "cannot read KIND into
  /// PATH of type TYPE" becomes the read's failure when it is the first one
  /// in the document, and the value is passed over.
  void mismatch() {
    cursor_.mismatch(kind(), path_, type_);
    cursor_.skipValue();
  }
  /// A value already taken, of kind `found`, that this member cannot hold:
  /// "cannot read KIND SHOWN into PATH of type TYPE" ("cannot read number 1.5
  /// into retries of type int64") when it is the first failure.
  void refuse(Kind found, std::string_view shown) { cursor_.mismatch(found, path_, type_, shown); }

  /// As refuse, the type named by `type` in place of the member's own
  /// ("verdict (one of pass, fail)").
  void refuse(Kind found, std::string_view shown, TypeNameFn type) { cursor_.mismatch(found, path_, type, shown); }
  /// The step every kind begins with: true when the value is of kind `want`
  /// (the codec then takes it); else the value is passed over, null changing
  /// nothing and any other kind a mismatch.
  [[nodiscard]] bool at(Kind want) {
    const Kind found = kind();
    if (found == want) return true;
    if (found == Kind::null) {
      skip();
    } else {
      mismatch();
    }
    return false;
  }

  /// For composed codecs: the cursor and the path of the value.
  [[nodiscard]] detail::Decoder& cursor() { return cursor_; }
  [[nodiscard]] const PathNode* path() const { return path_; }

 private:
  detail::Decoder& cursor_;
  const PathNode* path_;
  TypeNameFn type_;
};

/// What a codec's write uses: the encoder, at the place of one value. Each
/// write writes exactly one value, or fails.
class ValueWriter {
 public:
  ValueWriter(detail::Encoder& encoder, const PathNode* path, TypeNameFn type)
      : encoder_(encoder), path_(path), type_(type) {}

  void boolean(bool value) { encoder_.word(value ? "true" : "false"); }
  void null() { encoder_.word("null"); }
  /// A JSON number's text, written as it is: it must be one.
  void number(std::string_view digits) { encoder_.number(digits); }
  /// A string by the string rules.
  void text(std::string_view text) { encoder_.text(text); }
  /// A raw value, normalised; null when absent.
  void raw(const RawValue& value) { encoder_.raw(value); }
  /// Fails the whole write, when it is the first failure, with "cannot write
  /// PATH of type TYPE: REASON" (PATH "the document" at the top).
  void fail(std::string_view reason) { fail(reason, type_); }
  /// As fail, the type named by `type` in place of the member's own.
  void fail(std::string_view reason, TypeNameFn type) {
    std::string text = "cannot write ";
    const std::string where = detail::pathText(path_);
    text += where.empty() ? "the document" : where;
    text += " of type ";
    type(text);
    text += ": ";
    text += reason;
    encoder_.fail(Error{std::move(text)});
  }

  /// For composed codecs: the encoder and the path of the value.
  [[nodiscard]] detail::Encoder& encoder() { return encoder_; }
  [[nodiscard]] const PathNode* path() const { return path_; }

 private:
  detail::Encoder& encoder_;
  const PathNode* path_;
  TypeNameFn type_;
};

namespace detail {

/// Appends the name of `T` as failure texts give it.
template <class T>
void appendTypeName(std::string& out) {
  if constexpr (requires { Codec<T>::appendTypeName(out); }) {
    Codec<T>::appendTypeName(out);
  } else if constexpr (HasCodec<T>) {  // else readMember's static_assert says what is missing
    out += std::string_view(Codec<T>::typeName);
  }
}

template <class T>
inline constexpr bool kTakesNull = [] {
  if constexpr (requires { Codec<T>::takesNull; }) {
    return static_cast<bool>(Codec<T>::takesNull);
  } else {
    return false;
  }
}();

#define ORVALE_JSON_NO_CHOICES                                                                      \
  "this enumeration has no json::Codec: declare its texts in a specialisation of json::Choices<E> " \
  "(orvale/json/codec.h), before the record that uses it"

#define ORVALE_JSON_NO_CODEC                                                                                           \
  "this member type has no json::Codec: use bool, std::string, std::int64_t, std::int32_t, std::uint64_t, "            \
  "std::uint32_t, double, json::RawValue, a record, a choice, or std::optional, std::vector or std::map<std::string, " \
  "T> "                                                                                                                \
  "of these, or specialise json::Codec for it"

/// The value a composed kind holds (an optional's), read by its type's codec
/// through the composed kind's reader: a failure names the composed type
/// ("optional int64"), at the composed value's path.
template <class T>
void readWrapped(ValueReader& in, T& value) {
  static_assert(!std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CHOICES);
  static_assert(std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CODEC);
  if constexpr (HasCodec<T>) Codec<T>::read(in, value);
}

/// The value a composed kind holds, written by its type's codec through the
/// composed kind's writer: a failure names the composed type.
template <class T>
void writeWrapped(ValueWriter& out, const T& value) {
  static_assert(!std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CHOICES);
  static_assert(std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CODEC);
  if constexpr (HasCodec<T>) Codec<T>::write(out, value);
}

/// A member, list element or map entry at `path`, read by its type's codec
/// with a reader of its own: a failure names `T`.
template <class T>
void readMember(Decoder& d, T& value, const PathNode* path) {
  static_assert(!std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CHOICES);
  static_assert(std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CODEC);
  if constexpr (HasCodec<T>) {
    ValueReader in(d, path, &appendTypeName<T>);
    Codec<T>::read(in, value);
  }
}

/// A member, list element or map entry at `path`, written by its type's codec
/// with a writer of its own: a failure names `T`.
template <class T>
void writeMember(Encoder& e, const T& value, const PathNode* path) {
  static_assert(!std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CHOICES);
  static_assert(std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CODEC);
  if constexpr (HasCodec<T>) {
    ValueWriter out(e, path, &appendTypeName<T>);
    Codec<T>::write(out, value);
  }
}

template <class T>
[[nodiscard]] bool isEmpty(const T& value) {
  static_assert(!std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CHOICES);
  static_assert(std::is_enum_v<T> || HasCodec<T>, ORVALE_JSON_NO_CODEC);
  if constexpr (HasCodec<T>) {
    return Codec<T>::empty(value);
  } else {
    return false;
  }
}

#undef ORVALE_JSON_NO_CODEC
#undef ORVALE_JSON_NO_CHOICES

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
};

template <class T>
[[nodiscard]] constexpr std::string_view documentName() {
  if constexpr (requires { std::string_view(T::name); }) {
    return std::string_view(T::name);
  } else {
    return "object";
  }
}

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(T::fields)>;

template <class T, std::size_t... I>
constexpr auto keysOf(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(T::fields).key...};
}

template <class T>
inline constexpr auto kKeys = keysOf<T>(std::make_index_sequence<std::tuple_size_v<FieldsOf<T>>>{});

template <class T, std::size_t... I>
constexpr auto requiredOf(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{((std::get<I>(T::fields).flags & required) != 0)...};
}

/// Which fields of `T` are marked required, in declared order.
template <class T>
inline constexpr auto kRequired = requiredOf<T>(std::make_index_sequence<std::tuple_size_v<FieldsOf<T>>>{});

template <class T>
inline constexpr bool kHasRequired = [] {
  for (const bool marked : kRequired<T>) {
    if (marked) return true;
  }
  return false;
}();

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
constexpr bool refusesNull();

template <Record T, std::size_t... I>
constexpr bool anyFieldRefusesNull(std::index_sequence<I...>) {
  return (refusesNull<std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(T::fields).member))>>() || ...);
}

/// Whether null is refused for a value of `T`: a record that declares
/// required members, itself or in a record it holds as a field (not through
/// an optional, a list or a map), at any depth. Null would otherwise make
/// such a record out of nothing, its required members never present.
template <class T>
constexpr bool refusesNull() {
  if constexpr (Record<T>) {
    return kHasRequired<T> || anyFieldRefusesNull<T>(std::make_index_sequence<std::tuple_size_v<FieldsOf<T>>>{});
  } else {
    return false;
  }
}

template <class T>
inline constexpr bool kRefusesNull = refusesNull<T>();

template <Record T, std::size_t... I>
void decodeFieldAt(Decoder& d, T& record, int index, const PathNode* path, std::index_sequence<I...>) {
  const auto one = [&](const auto& field) {
    const PathNode node{field.key, path};
    using M = std::remove_cvref_t<decltype(record.*(field.member))>;
    if constexpr (!kIsOptional<M>) {
      // Required means present with a value: only an optional takes null.
      if ((field.flags & required) != 0 && d.kind() == Kind::null) {
        d.mismatch(Kind::null, &node, &appendTypeName<M>);
        d.skipValue();
        return;
      }
    }
    readMember(d, record.*(field.member), &node);
  };
  (void)((index == static_cast<int>(I) ? (one(std::get<I>(T::fields)), true) : false) || ...);
}

/// After the closing brace: each required field no member selected, in
/// declared order.
template <Record T, std::size_t... I>
void reportMissing(Decoder& d, const std::array<bool, sizeof...(I)>& seen, const PathNode* path,
                   std::index_sequence<I...>) {
  const auto one = [&](const auto& field, bool present) {
    if ((field.flags & required) == 0 || present) return;
    const PathNode node{field.key, path};
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(field.member))>;
    d.missing(&node, &appendTypeName<M>);
  };
  (one(std::get<I>(T::fields), seen[I]), ...);
}

/// At "{": decodes the object's members into `record`, in document order;
/// a member whose key selects no field is passed over in bulk, or kept when
/// the record keeps undeclared members. Then reports the required fields
/// that no member selected.
template <Record T>
void decodeObject(Decoder& d, T& record, const PathNode* path) {
  constexpr std::size_t count = std::tuple_size_v<FieldsOf<T>>;
  [[maybe_unused]] std::array<bool, count> seen{};
  if (d.enterObject()) {
    do {
      const std::string_view key = d.key();
      const int index = selectField(kKeys<T>.data(), count, key);
      if (index >= 0) {
        if constexpr (kHasRequired<T>) seen[static_cast<std::size_t>(index)] = true;
        decodeFieldAt(d, record, index, path, std::make_index_sequence<count>{});
      } else if constexpr (KeepsUndeclared<T>) {
        std::string kept(key);
        (record.*T::keepUndeclared).emplace_back(std::move(kept), d.takeRaw());
      } else {
        d.skipValue();
      }
    } while (d.nextMember());
  }
  if constexpr (kHasRequired<T>) reportMissing<T>(d, seen, path, std::make_index_sequence<count>{});
}

/// A record as an object: its written fields in declared order, then the
/// undeclared members it keeps (never one a declared field would select).
template <Record T>
void encodeObject(Encoder& e, const T& record, const PathNode* path) {
  e.open('{');
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          const auto& value = record.*(f.member);
          if ((f.flags & omitWhenEmpty) != 0 && isEmpty(value)) return;
          if (!first) e.comma();
          first = false;
          e.key(f.key);
          const PathNode node{f.key, path};
          writeMember(e, value, &node);
        };
        (one(field), ...);
      },
      T::fields);
  if constexpr (KeepsUndeclared<T>) {
    constexpr std::size_t count = std::tuple_size_v<FieldsOf<T>>;
    for (const auto& [key, value] : record.*T::keepUndeclared) {
      if (selectField(kKeys<T>.data(), count, key) >= 0) continue;
      if (!first) e.comma();
      first = false;
      e.key(key);
      e.raw(value);
    }
  }
  e.close('}');
}

}  // namespace detail

template <>
struct Codec<bool> {
  static constexpr std::string_view typeName = "bool";
  static void read(ValueReader& in, bool& value) {
    if (in.at(Kind::boolean)) value = in.boolean();
  }
  static void write(ValueWriter& out, bool value) { out.boolean(value); }
  static bool empty(bool value) { return !value; }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view typeName = "string";
  static void read(ValueReader& in, std::string& value) {
    if (in.at(Kind::string)) in.string(value);
  }
  static void write(ValueWriter& out, const std::string& value) { out.text(value); }
  static bool empty(const std::string& value) { return value.empty(); }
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
};

/// One value of any kind, kept as its bytes; null is kept as `null`.
template <>
struct Codec<RawValue> {
  static constexpr std::string_view typeName = "raw value";
  static constexpr bool takesNull = true;
  static void read(ValueReader& in, RawValue& value) { value = in.raw(); }
  static void write(ValueWriter& out, const RawValue& value) { out.raw(value); }
  static bool empty(const RawValue& value) { return value.absent(); }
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
      const PathNode node{{}, in.path(), index++, true};
      detail::readMember(d, value.emplace_back(), &node);
    } while (d.nextElement());
  }
  static void write(ValueWriter& out, const std::vector<T>& value) {
    detail::Encoder& e = out.encoder();
    e.open('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) e.comma();
      const PathNode node{{}, out.path(), i, true};
      detail::writeMember(e, value[i], &node);
    }
    e.close(']');
  }
  static bool empty(const std::vector<T>& value) { return value.empty(); }
};

namespace detail {
/// The text a key reads back as once written: each byte that belongs to no
/// valid UTF-8 sequence becomes U+FFFD (the writer writes it as \ufffd).
/// Empty when that is the key itself.
[[nodiscard]] std::string keyAsWritten(std::string_view key);
/// Whether a key's written text holds U+FFFD: only such keys can read back
/// alike while their bytes differ ("a\xff", "a\xfe" and "a\ufffd").
[[nodiscard]] bool writtenWithReplacement(std::string_view key);

/// Keys of one map that read back as the same text once written. Reading, a
/// key drops the earlier entries written alike (the later wins, as for a
/// repeated key); the index of such keys is made on the first key that needs
/// it, so a map without them pays one test per key.
class KeysWrittenAlike {
 public:
  template <class T>
  void dropOthers(std::map<std::string, T>& map, const std::string& key) {
    if (!writtenWithReplacement(key)) return;
    if (!indexed_) {
      indexed_ = true;
      for (const auto& entry : map) {
        if (writtenWithReplacement(entry.first)) byText_.insert_or_assign(asRead(entry.first), entry.first);
      }
    }
    auto [found, added] = byText_.try_emplace(asRead(key), key);
    if (!added) {
      if (found->second != key) map.erase(found->second);
      found->second = key;
    }
  }

  /// The keys of a map not to write: of the keys written alike, a valid one
  /// wins over the others, else the last in byte order. Empty for a map
  /// without such keys.
  template <class T>
  [[nodiscard]] static std::set<std::string_view> losers(const std::map<std::string, T>& map) {
    std::set<std::string_view> out;
    std::map<std::string, std::string_view> winner;  // by the text read back
    for (const auto& entry : map) {
      if (!writtenWithReplacement(entry.first)) continue;
      const std::string written = keyAsWritten(entry.first);
      const bool valid = written.empty();
      auto [found, added] = winner.try_emplace(valid ? entry.first : written, entry.first);
      if (added) continue;
      if (keyAsWritten(found->second).empty() && !valid) {
        out.insert(entry.first);  // the valid key written first stays
      } else {
        out.insert(found->second);
        found->second = entry.first;
      }
    }
    return out;
  }

 private:
  static std::string asRead(const std::string& key) {
    std::string written = keyAsWritten(key);
    return written.empty() ? key : written;
  }
  bool indexed_ = false;
  std::map<std::string, std::string> byText_;
};
}  // namespace detail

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
        const PathNode node{key, in.path()};
        d.mismatch(Kind::null, &node, &detail::appendTypeName<T>);
        d.skipValue();
        continue;
      }
      alike.dropOthers(value, key);
      const auto entry = value.insert_or_assign(std::move(key), T{}).first;
      const PathNode node{entry->first, in.path()};
      detail::readMember(d, entry->second, &node);
    } while (d.nextMember());
  }
  static void write(ValueWriter& out, const std::map<std::string, T>& value) {
    // Keys set through the API may read back alike; only one of each such
    // group is written (see KeysWrittenAlike::writtenKeys).
    const std::set<std::string_view> skipped = detail::KeysWrittenAlike::losers(value);
    detail::Encoder& e = out.encoder();
    e.open('{');
    bool first = true;
    for (const auto& [key, entry] : value) {
      if (!skipped.empty() && skipped.contains(key)) continue;
      if (!first) e.comma();
      first = false;
      e.key(key);
      const PathNode node{key, out.path()};
      detail::writeMember(e, entry, &node);
    }
    e.close('}');
  }
  static bool empty(const std::map<std::string, T>& value) { return value.empty(); }
};

/// A nested record: an object's members decoded into its fields; never empty.
/// Null changes nothing, but fails ("cannot read null into PATH of type
/// NAME") for a record that declares required members at any depth of its
/// own fields (see refusesNull).
template <Record T>
struct Codec<T> {
  static constexpr std::string_view typeName = detail::documentName<T>();
  static void read(ValueReader& in, T& value) {
    if constexpr (detail::kRefusesNull<T>) {
      if (in.kind() == Kind::null) return in.mismatch();  // "cannot read null into targets[0] of type Target"
    }
    if (in.at(Kind::object)) detail::decodeObject(in.cursor(), value, in.path());
  }
  static void write(ValueWriter& out, const T& value) { detail::encodeObject(out.encoder(), value, out.path()); }
  static bool empty(const T&) { return false; }
};

// The texts of an enumeration (`Choices`, declared at the top of this file),
// declared once by the adapter; the codec comes with them:
//
//   enum class Verdict { pass, fail };
//   template <>
//   struct orvale::json::Choices<Verdict> {
//     static constexpr std::string_view typeName = "verdict";
//     static constexpr std::array values{std::pair{std::string_view("pass"), Verdict::pass},
//                                        std::pair{std::string_view("fail"), Verdict::fail}};
//   };

namespace detail {

/// "verdict (one of pass, fail)": the type of a text that is none of them.
template <class E>
void appendChoicesName(std::string& out) {
  out += std::string_view(Choices<E>::typeName);
  out += " (one of ";
  bool first = true;
  for (const auto& [text, value] : Choices<E>::values) {
    if (!first) out += ", ";
    first = false;
    out += text;
  }
  out += ')';
}

/// "verdict": the choices' own type name, the same in read and write texts
/// whether the choice is held as it is or in an optional.
template <class E>
void appendChoiceTypeName(std::string& out) {
  out += std::string_view(Choices<E>::typeName);
}

/// The text of a choice's value; null when it is none of the table's.
template <class E>
[[nodiscard]] constexpr const std::string_view* choiceText(E value) {
  for (const auto& entry : Choices<E>::values) {
    if (entry.second == value) return &entry.first;
  }
  return nullptr;
}

}  // namespace detail

/// A choice: read from one of its texts (another text fails as "cannot read
/// string maybe into override.verdict of type verdict (one of pass, fail)";
/// null changes nothing), written as its text (a value outside the table
/// fails the write: "... of type verdict: 7 is not one of its choices"),
/// empty when it is the enumeration's zero value.
template <HasChoices E>
struct Codec<E> {
  static constexpr std::string_view typeName = Choices<E>::typeName;
  static void read(ValueReader& in, E& value) {
    if (!in.at(Kind::string)) return;
    const std::string text = in.text();
    for (const auto& [choice, choiceValue] : Choices<E>::values) {
      if (choice == text) {
        value = choiceValue;
        return;
      }
    }
    in.refuse(Kind::string, text, &detail::appendChoicesName<E>);
  }
  static void write(ValueWriter& out, const E& value) {
    for (const auto& [choice, choiceValue] : Choices<E>::values) {
      if (choiceValue == value) return out.text(choice);
    }
    std::string reason = std::to_string(static_cast<std::underlying_type_t<E>>(value));
    reason += " is not one of its choices";
    out.fail(reason, &detail::appendChoiceTypeName<E>);  // "verdict", in an optional too
  }
  static bool empty(const E& value) { return value == E{}; }
};

/// A JSON object whose keys are choices: each member added under the choice
/// its key names, byte for byte (a repeated key: the last wins; a key that
/// is none of the texts fails as "cannot read key critcal into budget of type
/// severity (one of critical, high, medium, low)"); null clears. A member
/// whose value is null follows the rule of std::map<std::string, T>. Written
/// with its keys in the choices' declared order; a key outside the table
/// fails the write as a choice does. The schema names the keys with
/// `propertyNames`.
template <HasChoices E, class T>
struct Codec<std::map<E, T>> {
  static constexpr bool takesNull = true;
  static void appendTypeName(std::string& out) {
    out += "map of ";
    detail::appendTypeName<T>(out);
    out += " by ";
    out += std::string_view(Choices<E>::typeName);
  }
  static void read(ValueReader& in, std::map<E, T>& value) {
    if (in.kind() == Kind::null) value.clear();
    if (!in.at(Kind::object)) return;
    detail::Decoder& d = in.cursor();
    if (!d.enterObject()) return;
    do {
      const std::string_view key = d.key();
      const std::string_view* text = nullptr;
      E choice{};
      for (const auto& [choiceText, choiceValue] : Choices<E>::values) {
        if (choiceText == key) {
          text = &choiceText;
          choice = choiceValue;
          break;
        }
      }
      if (text == nullptr) {
        d.refuseKey(key, in.path(), &detail::appendChoicesName<E>);
        d.skipValue();
        continue;
      }
      const PathNode node{*text, in.path()};
      if (d.kind() == Kind::null && !detail::kTakesNull<T>) {
        d.mismatch(Kind::null, &node, &detail::appendTypeName<T>);
        d.skipValue();
        continue;
      }
      detail::readMember(d, value.insert_or_assign(choice, T{}).first->second, &node);
    } while (d.nextMember());
  }
  static void write(ValueWriter& out, const std::map<E, T>& value) {
    for (const auto& entry : value) {
      if (detail::choiceText(entry.first) == nullptr) {
        std::string reason = std::to_string(static_cast<std::underlying_type_t<E>>(entry.first));
        reason += " is not one of its choices";
        return out.fail(reason);
      }
    }
    detail::Encoder& e = out.encoder();
    e.open('{');
    bool first = true;
    for (const auto& [text, choice] : Choices<E>::values) {
      const auto found = value.find(choice);
      if (found == value.end()) continue;
      if (!first) e.comma();
      first = false;
      e.key(text);
      const PathNode node{text, out.path()};
      detail::writeMember(e, found->second, &node);
    }
    e.close('}');
  }
  static bool empty(const std::map<E, T>& value) { return value.empty(); }
};

}  // namespace orvale::json
