// Codecs: how each kind of record member is read from JSON, written as JSON,
// found empty (for omitWhenEmpty) and described in the record's JSON Schema.
// The reader, the writer and the schema pick a member's codec by its type,
// `json::Codec<M>`; codecs for optional values, lists and maps are composed
// from the codec of what they hold. This header is what an author reads: the
// codec's three tools (ValueReader, ValueWriter, SchemaWriter), and below
// them the headers that hold the rest, which it includes.
//
// Kinds that come with the runtime (detail/kinds.h, detail/record.h,
// choices.h): bool, std::string, std::int64_t, std::int32_t, std::uint64_t,
// std::uint32_t, double, json::RawValue, any record (a type that declares
// `fields`), any enumeration whose texts are declared in `json::Choices`
// (choices.h), and std::optional<T>, std::vector<T> and
// std::map<std::string, T> of any of these, to any depth, and
// std::map<E, T> keyed by such an enumeration. Each is one specialisation
// of `json::Codec` that reads, writes, finds empty and describes its schema:
// a new kind is one more.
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
// In place of the `schema` text a codec may write its schema itself, as the
// built-in ones do, with `static void writeSchema(SchemaWriter& out, const
// SchemaUse& use)` (see SchemaWriter). A codec may also declare `static
// constexpr bool takesNull = true` when its read gives null a meaning of its
// own (as the optional, list, map and raw value codecs do): a map then keeps
// a member whose value is null as an entry; without it such a member fails
// the load.
//
// Adding a field marking (fields.h): a bit of `FieldFlags`; the record
// machinery (detail/record.h) reads it in decodeFieldAt, reportMissing or
// encodeObject, and, when the schema shows it, puts it into the `SchemaUse`
// that describeRecord hands the member's codec, which SchemaWriter::open
// writes first (as "description" and "writeOnly"). Adding a validation
// keyword: in the `writeSchema` of the kinds it constrains, or, for one that
// a field declares, in `json::Limits` (fields.h), its check in
// detail/limits.h and its keyword in SchemaWriter::open.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/json/detail/decode.h"
#include "orvale/json/detail/encode.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {

/// The codec of member type `T`: `typeName` (or `appendTypeName(out)`),
/// `read(ValueReader&, T&)`, `write(ValueWriter&, const T&)`,
/// `empty(const T&)`, and optionally its schema (`schema` or `writeSchema`).
/// Only its specialisations are defined.
template <class T>
struct Codec;

/// A member type that has a codec.
template <class T>
concept HasCodec = requires {
  sizeof(Codec<T>);
};

/// The texts of an enumeration, declared once by the adapter (choices.h);
/// the codec comes with them. Only its specialisations are defined.
template <class E>
struct Choices;

/// An enumeration with a specialisation of Choices, whatever its shape.
template <class E>
concept DeclaresChoices = std::is_enum_v<E> && requires {
  sizeof(Choices<E>);
};

/// An enumeration whose texts are declared in the shape the codec reads: a
/// text `typeName`, and `values`, a list of pairs of a text (a
/// std::string_view, or anything that converts to one) and an E.
template <class E>
concept HasChoices = DeclaresChoices<E> && requires(const std::remove_cvref_t<decltype(Choices<E>::values)>& values) {
  std::string_view(Choices<E>::typeName);
  std::end(values);
  requires std::is_convertible_v<decltype(std::begin(values)->first), std::string_view>;
  requires std::is_same_v<std::remove_cvref_t<decltype(std::begin(values)->second)>, E>;
};

/// A std::map whose key is an enumeration.
template <class T>
concept ChoiceKeyedMap = requires {
  typename T::key_type;
}
&&std::is_same_v<T, std::map<typename T::key_type, typename T::mapped_type>>&& std::is_enum_v<typename T::key_type>;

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

/// What the place of a value adds to the schema of its kind: whether null is
/// accepted there, and the annotations and limits of the field that holds it.
struct SchemaUse {
  /// Null is accepted there: the reader takes it.
  bool nullable = false;
  /// The field's description ("description"), or empty.
  std::string_view description = {};
  /// The field holds a secret ("writeOnly": true).
  bool writeOnly = false;
  /// The document itself: "$schema" names the draft first.
  bool root = false;
  /// The field's limits, each written as the keyword of its name.
  Limits limits = {};

  /// A place that adds nothing but whether null is accepted: a list
  /// element, a map entry.
  [[nodiscard]] static constexpr SchemaUse plain(bool nullable) { return {nullable, {}, false, false, {}}; }
  /// This place, null accepted or not as `accepted` says.
  [[nodiscard]] constexpr SchemaUse withNull(bool accepted) const {
    return {accepted, description, writeOnly, root, limits};
  }
};

/// What a codec's schema writes with: one JSON Schema object per value, its
/// tokens laid out by the writer's indented layout (TokenLayout, two spaces
/// per level), commas put where they belong, strings escaped as schemas
/// escape them (quotes, backslashes and control bytes; every other byte as
/// it is). A kind's schema opens its
/// object with `open(use)`, which writes what the place adds first, then
/// writes its own members (`key`, then a value) and closes it:
///
///   static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
///     out.open(use);
///     out.type("string", use.nullable);  // "type": "string" (or with "null")
///     out.key("pattern");
///     out.text("^[0-9]+s$");
///     out.close();
///   }
class SchemaWriter {
 public:
  SchemaWriter() = default;
  SchemaWriter(const SchemaWriter&) = delete;
  SchemaWriter& operator=(const SchemaWriter&) = delete;

  /// Opens an object: "{", then what `use` adds ("$schema", "description",
  /// "writeOnly", then the limits' keywords, in that order).
  void open(const SchemaUse& use);
  void close();
  void openArray();
  void closeArray();
  /// A member's key and colon; its value follows.
  void key(std::string_view key);
  /// A key already written as a JSON string, quotes and escapes and all.
  void quotedKey(std::string_view quoted);
  /// A string value.
  void text(std::string_view text);
  /// A number, true, false or null, as written.
  void word(std::string_view word);
  /// A member `name` whose value is the number `value`.
  void bound(std::string_view name, const Bound& value);
  /// The "type" member: `name`, or [`name`, "null"] when `nullable`.
  void type(std::string_view name, bool nullable);
  /// The whole schema of a kind told by its JSON type alone.
  void typed(const SchemaUse& use, std::string_view name) {
    open(use);
    type(name, use.nullable);
    close();
  }
  /// A schema given as compact JSON text (a codec's `schema`: an object),
  /// laid out as the rest, what `use` adds first; when `use` is nullable,
  /// inside {"anyOf": [TEXT, {"type": "null"}]}.
  void given(std::string_view text, const SchemaUse& use);

  /// The schema of a value of kind `T` held at `step` (and `key`) from the
  /// schema being written: "items", "additionalProperties", "properties" and
  /// a member's key. Its pointer ("$ref" takes it) has the steps added.
  template <class T>
  void held(std::string_view step, std::string_view key, const SchemaUse& use);
  /// "#" and the pointer of the schema at `step` and `key` from here, as a
  /// "$ref" takes it.
  [[nodiscard]] std::string refTo(std::string_view step, std::string_view key) const;

  /// For a record's codec, which refers to its own schema when it is met
  /// again inside itself (a tree's list of its own kind) instead of
  /// repeating it without end: when the record `tag` is open around here,
  /// writes a "$ref" to it (with null accepted where `use` says, whatever
  /// the referred schema says of null) and is true. Else it is open from
  /// here until `leaveRecord`.
  [[nodiscard]] bool enterRecord(const void* tag, const SchemaUse& use);
  void leaveRecord() { records_.pop_back(); }

  /// The text written, with one final line feed.
  [[nodiscard]] std::string finish() &&;

 private:
  friend struct detail::TokenLayout;
  struct Open {
    const void* tag;
    std::string pointer;
    bool nullable;
  };
  /// A comma when a value came last: before a key or a value.
  void separate();
  void writeLimits(const Limits& limits);
  void stringToken(std::string_view quoted);
  // What TokenLayout writes through.
  void putByte(char byte) { text_ += byte; }
  void lineBreak(std::size_t depth);

  std::string text_;
  detail::TokenLayout layout_{true};
  bool afterValue_ = false;
  std::string pointer_;  // from the document's root, as a "$ref" fragment takes it
  std::vector<Open> records_;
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

/// False for every type: a static_assert that fires only where reached.
template <class T>
inline constexpr bool kNever = false;

/// Stops the build, when the texts of choice `E` are not declared in the
/// shape the codec reads, with a message naming what is missing or wrong.
template <class E>
constexpr void requireChoices() {
  if constexpr (HasChoices<E>) {
    return;
  } else if constexpr (!DeclaresChoices<E>) {
    static_assert(kNever<E>,
                  "this enumeration has no json::Codec: declare its texts in a specialisation of json::Choices<E> "
                  "(orvale/json/choices.h), before the record that uses it");
  } else if constexpr (!requires { Choices<E>::typeName; }) {
    static_assert(kNever<E>,
                  "json::Choices<E> has no member typeName: declare `static constexpr std::string_view typeName = "
                  "\"verdict\";`, the choice's name in failure texts");
  } else if constexpr (!requires { std::string_view(Choices<E>::typeName); }) {
    static_assert(kNever<E>,
                  "json::Choices<E>::typeName is not a text: declare it as `static constexpr std::string_view "
                  "typeName = \"verdict\";`");
  } else if constexpr (!requires { Choices<E>::values; }) {
    static_assert(kNever<E>,
                  "json::Choices<E> has no member values: declare `static constexpr std::array values{std::pair{"
                  "std::string_view(\"pass\"), E::pass}, ...};`, one pair per choice");
  } else {
    static_assert(kNever<E>,
                  "json::Choices<E>::values is not a list of pairs of a text and an E: write each entry as "
                  "std::pair{std::string_view(\"pass\"), E::pass}");
  }
}

/// Stops the build, when member type `T` has no codec, with a message that
/// names the fix.
template <class T>
constexpr void requireCodec() {
  if constexpr (HasCodec<T>) {
    return;
  } else if constexpr (std::is_enum_v<T>) {
    requireChoices<T>();
  } else if constexpr (ChoiceKeyedMap<T>) {
    using Key = typename T::key_type;
    if constexpr (DeclaresChoices<Key>) {
      requireChoices<Key>();
    } else {
      static_assert(kNever<T>,
                    "this map has no json::Codec: a map keyed by an enumeration is a choice-keyed map, which needs "
                    "its key's texts in a specialisation of json::Choices<E> (orvale/json/choices.h), before the "
                    "record that uses it");
    }
  } else {
    static_assert(kNever<T>,
                  "this member type has no json::Codec: use bool, std::string, std::int64_t, std::int32_t, "
                  "std::uint64_t, std::uint32_t, double, json::RawValue, a record, a choice, or std::optional, "
                  "std::vector, std::map<std::string, T> or std::map<E, T> keyed by a choice of these, or "
                  "specialise json::Codec for it");
  }
}

/// The value a composed kind holds (an optional's), read by its type's codec
/// through the composed kind's reader: a failure names the composed type
/// ("optional int64"), at the composed value's path.
template <class T>
void readWrapped(ValueReader& in, T& value) {
  requireCodec<T>();
  if constexpr (HasCodec<T>) Codec<T>::read(in, value);
}

/// The value a composed kind holds, written by its type's codec through the
/// composed kind's writer: a failure names the composed type.
template <class T>
void writeWrapped(ValueWriter& out, const T& value) {
  requireCodec<T>();
  if constexpr (HasCodec<T>) Codec<T>::write(out, value);
}

/// A member, list element or map entry at `path`, read by its type's codec
/// with a reader of its own: a failure names `T`.
template <class T>
void readMember(Decoder& d, T& value, const PathNode* path) {
  requireCodec<T>();
  if constexpr (HasCodec<T>) {
    ValueReader in(d, path, &appendTypeName<T>);
    Codec<T>::read(in, value);
  }
}

/// A member, list element or map entry at `path`, written by its type's codec
/// with a writer of its own: a failure names `T`.
template <class T>
void writeMember(Encoder& e, const T& value, const PathNode* path) {
  requireCodec<T>();
  if constexpr (HasCodec<T>) {
    ValueWriter out(e, path, &appendTypeName<T>);
    Codec<T>::write(out, value);
  }
}

template <class T>
[[nodiscard]] bool isEmpty(const T& value) {
  requireCodec<T>();
  if constexpr (HasCodec<T>) {
    return Codec<T>::empty(value);
  } else {
    return false;
  }
}

/// The schema of a value of type `T` where `use` says: its codec's
/// writeSchema, its `schema` text, or else any value.
template <class T>
void describeMember(SchemaWriter& out, const SchemaUse& use) {
  if constexpr (requires { Codec<T>::writeSchema(out, use); }) {
    Codec<T>::writeSchema(out, use);
  } else if constexpr (requires { std::string_view(Codec<T>::schema); }) {
    out.given(std::string_view(Codec<T>::schema), use);
  } else {
    out.open(use);  // a kind of the adapter's own that does not describe itself: any value
    out.close();
  }
}

/// Appends a step to a JSON pointer, escaped for a pointer ("~0", "~1") and
/// for a URI fragment (other bytes than letters, digits and "-._~" as %XX).
void appendPointerStep(std::string& pointer, std::string_view step);

}  // namespace detail

template <class T>
void SchemaWriter::held(std::string_view step, std::string_view key, const SchemaUse& use) {
  const std::size_t length = pointer_.size();
  detail::appendPointerStep(pointer_, step);
  if (!key.empty()) detail::appendPointerStep(pointer_, key);
  detail::describeMember<T>(*this, use);
  pointer_.resize(length);
}

}  // namespace orvale::json

// The rest: the built-in kinds, and the machinery of records and of map keys.
#include "orvale/json/choices.h"
#include "orvale/json/detail/kinds.h"
#include "orvale/json/detail/map_keys.h"
#include "orvale/json/detail/record.h"
