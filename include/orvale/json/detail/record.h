// The record machinery: a record's declared fields decoded from an object,
// encoded as one, and described as its JSON Schema, with the null rules that
// tie the three together. Included by codec.h (include that).
//
// A field marking (fields.h) is read here: on reading in decodeFieldAt and
// reportMissing, on writing in encodeObject, and for the schema in
// describeRecord, which turns it into the SchemaUse the member's codec opens
// its schema with (see the note at the top of codec.h).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/detail/limits.h"
#include "orvale/json/detail/separator.h"
#include "orvale/json/fields.h"

namespace orvale::json {
namespace detail {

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

/// The member of field `I` of `T` read from the value at the cursor, then
/// checked against the field's limits when it was read without a failure.
template <Record T, std::size_t I>
void decodeField(Decoder& d, T& record, const PathNode* path, std::string_view written) {
  constexpr const auto& field = std::get<I>(T::fields);
  using M = std::remove_cvref_t<decltype(record.*(field.member))>;
  static_assert(limitsFit<M>(field.limits),
                "a field's limits do not fit its kind: bounds need a number, lengths and a pattern a std::string, "
                "item counts and uniqueItems a std::vector, member counts a std::map (or an optional of these)");
  if constexpr (field.limits.uniqueItems) {
    static_assert(std::equality_comparable<typename Limited<M>::type::value_type>,
                  "uniqueItems needs list elements that compare with ==");
  }
  const PathNode node{field.key, path, 0, false, d.here(), written, true};
  if constexpr (!kIsOptional<M>) {
    // Required means present with a value: only an optional takes null.
    if ((field.flags & required) != 0 && d.kind() == Kind::null) {
      d.mismatch(Kind::null, &node, &appendTypeName<M>);
      d.skipValue();
      return;
    }
  }
  const Kind found = d.kind();
  const char* const start = d.here();
  [[maybe_unused]] const std::size_t failures = d.failuresMet();
  readMember(d, record.*(field.member), &node);
  if ((field.flags & secret) != 0) d.keepSecrets(start);
  if constexpr (field.limits.any()) {
    if (found == Kind::null || d.failuresMet() != failures) return;
    const std::string_view taken = d.since(start);
    if constexpr (kIsMap<typename Limited<M>::type>) {
      // A map adds the document's members to those it held: the document's are counted.
      const std::string fault =
          countFault(countMembers(taken), field.limits.minProperties, field.limits.maxProperties, "member");
      if (!fault.empty()) d.refuseLimit(Kind::object, &node, &appendTypeName<M>, {}, fault);
    } else {
      checkLimits(d, record.*(field.member), field.limits, &node, &appendTypeName<M>,
                  found == Kind::number ? taken : std::string_view());
    }
  }
}

template <Record T, std::size_t... I>
void decodeFieldAt(Decoder& d, T& record, int index, const PathNode* path, std::string_view written,
                   std::index_sequence<I...>) {
  (void)((index == static_cast<int>(I) ? (decodeField<T, I>(d, record, path, written), true) : false) || ...);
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
        // The pointer names the key as written: a key with escapes lives in
        // the cursor's scratch, which the member's own keys reuse.
        std::string copied;
        std::string_view written = key;
        if (!d.holds(key)) written = copied.assign(key);
        decodeFieldAt(d, record, index, path, written, std::make_index_sequence<count>{});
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
  Separator comma;
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          const auto& value = record.*(f.member);
          if ((f.flags & omitWhenEmpty) != 0 && isEmpty(value)) return;
          if (comma.needed()) e.comma();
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
      if (comma.needed()) e.comma();
      e.key(key);
      e.raw(value);
    }
  }
  e.close('}');
}

/// Whether a value of `M` may be null: a member (`required` or not), a list
/// element, a map entry or the document, as the reader takes null there.
template <class M>
[[nodiscard]] constexpr bool memberTakesNull(bool isRequired) {
  return isRequired ? kIsOptional<M> : !kRefusesNull<M>;
}

/// A pattern that matches exactly the keys the reader takes for `key` when
/// they are not spelled as declared (its case folding: ASCII letters, and
/// KELVIN SIGN and LATIN SMALL LETTER LONG S as k and s), as a JSON string;
/// empty when no other spelling folds to it.
[[nodiscard]] std::string caseVariantPattern(std::string_view key);

/// Its address tells one record type from another in the schemas open
/// around a place.
template <class T>
inline constexpr char kSchemaTag = 0;

/// A record's schema: an object with a `title` from `T::name` when declared,
/// its `properties` (each member's schema opened with the field's
/// description and "writeOnly" for a secret one), their case variants in
/// `patternProperties` (each a "$ref" to the declared key's schema),
/// `required` for its required members, other members allowed.
template <Record T>
void describeRecord(SchemaWriter& out, const SchemaUse& use) {
  if (out.enterRecord(&kSchemaTag<T>, use)) return;
  out.open(use);
  if constexpr (requires { std::string_view(T::name); }) {
    out.key("title");
    out.text(std::string_view(T::name));
  }
  out.type("object", use.nullable);
  out.key("properties");
  out.open({});
  std::vector<std::pair<std::string, std::string>> variants;  // pattern (a JSON string), "$ref"
  std::vector<std::string_view> requiredKeys;
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
          const bool isRequired = (f.flags & json::required) != 0;
          out.key(f.key);
          out.held<M>(
              "properties", f.key,
              SchemaUse{memberTakesNull<M>(isRequired), f.description, (f.flags & json::secret) != 0, false, f.limits});
          if (std::string pattern = caseVariantPattern(f.key); !pattern.empty()) {
            variants.emplace_back(std::move(pattern), out.refTo("properties", f.key));
          }
          if (isRequired) requiredKeys.push_back(f.key);
        };
        (one(field), ...);
      },
      T::fields);
  out.close();
  if (!variants.empty()) {
    out.key("patternProperties");
    out.open({});
    for (const auto& [pattern, ref] : variants) {
      out.quotedKey(pattern);
      out.open({});
      out.key("$ref");
      out.text(ref);
      out.close();
    }
    out.close();
  }
  if (!requiredKeys.empty()) {
    out.key("required");
    out.openArray();
    for (const std::string_view key : requiredKeys) out.text(key);
    out.closeArray();
  }
  out.close();
  out.leaveRecord();
}

}  // namespace detail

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
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) { detail::describeRecord<T>(out, use); }
};

}  // namespace orvale::json
