// A record's JSON Schema (draft 2020-12), derived from its declared fields
// and the codecs of their types: what an orchestrator checks a document
// against before starting a stage, and what describes it to people.
//
// The schema accepts exactly the documents a load reads without a failure,
// short of what a schema cannot say: that a required member is present under
// a key in another case (each key's case variants are validated, through
// `patternProperties` built from the reader's case folding, but `required`
// names the declared key), that each occurrence of a repeated key is read
// (validators see the last), that a whole number is written without a point
// or exponent (1.0 is an integer to a schema), nor a float64's range (1e400
// is a number to a schema).
//
// Kinds: bool, string and float64 as their JSON types; the whole numbers as
// integers with their type's minimum and maximum; a raw value as anything;
// optional, list and map from what they hold; choices as an enum of their
// texts (a map keyed by choices names them in `propertyNames`); a record as
// an object with its `properties` (each field's description when declared,
// "writeOnly" for a secret one), their case variants in `patternProperties`,
// `required` for its required members, a `title` from `T::name` when
// declared, other members allowed. Null is allowed wherever the reader takes
// it: not for a required member (but an optional one), a record that
// declares required members (but in an optional), nor a map entry whose kind
// gives null no meaning of its own. An adapter's own codec describes its
// values (null aside) with a compact schema text,
//
//   static constexpr std::string_view schema = R"({"type":"string","pattern":"^[0-9]+s$"})";
//
// and without one stands for any value.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {
namespace detail {

/// A string as a JSON string: quotes, backslashes and control characters
/// escaped.
void appendSchemaString(std::string& out, std::string_view text);

/// A compact JSON text laid out with two spaces per level, one member or
/// element per line, with one final line feed.
[[nodiscard]] std::string layOutSchema(std::string_view compact);

template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsMap = false;
template <class T>
inline constexpr bool kIsMap<std::map<std::string, T>> = true;
template <HasChoices E, class T>
inline constexpr bool kIsMap<std::map<E, T>> = true;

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

inline void appendSchemaType(std::string& out, std::string_view type, bool nullable) {
  out += "\"type\":";
  if (nullable) out += '[';
  appendSchemaString(out, type);
  if (nullable) out += ",\"null\"]";
}

/// Where a schema is being written: its JSON pointer from the document's
/// root (in the form a "$ref" fragment takes), and the records described
/// around it with theirs, so that a record met again inside itself (a tree's
/// list of its own kind) refers to its schema instead of repeating it without
/// end.
struct SchemaPlace {
  struct Open {
    const void* record;
    std::string pointer;
    bool nullable;
  };
  std::string pointer;
  std::vector<Open> records;
};

/// Appends a step to a JSON pointer, escaped for a pointer ("~0", "~1") and
/// for a URI fragment (other bytes than letters, digits and "-._~" as %XX).
void appendPointerStep(std::string& pointer, std::string_view step);

/// A reference to the schema of an enclosing record, with null accepted
/// where `nullable` says, whatever the referred schema says of null.
void appendSchemaRef(std::string& out, const SchemaPlace::Open& record, bool nullable);

template <class T>
inline constexpr char kSchemaTag = 0;

template <class T>
void appendSchema(std::string& out, bool nullable, SchemaPlace& place);

/// Runs `write` with `step` (and `key`, when given) added to the place's
/// pointer.
template <class Write>
void atStep(SchemaPlace& place, std::string_view step, std::string_view key, Write&& write) {
  const std::size_t length = place.pointer.size();
  appendPointerStep(place.pointer, step);
  if (!key.empty()) appendPointerStep(place.pointer, key);
  write();
  place.pointer.resize(length);
}

template <Record T>
void appendRecordSchema(std::string& out, bool nullable, SchemaPlace& place) {
  for (const SchemaPlace::Open& open : place.records) {
    if (open.record == &kSchemaTag<T>) {
      appendSchemaRef(out, open, nullable);
      return;
    }
  }
  place.records.push_back({&kSchemaTag<T>, place.pointer, nullable});
  out += '{';
  if constexpr (requires { std::string_view(T::name); }) {
    out += "\"title\":";
    appendSchemaString(out, std::string_view(T::name));
    out += ',';
  }
  appendSchemaType(out, "object", nullable);
  out += ",\"properties\":{";
  bool first = true;
  std::string required;
  std::string variants;  // patternProperties: each key's case variants, to its schema
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
          const bool isRequired = (f.flags & json::required) != 0;
          if (!first) out += ',';
          first = false;
          appendSchemaString(out, f.key);
          out += ':';
          std::string member;
          atStep(place, "properties", f.key, [&] {
            appendSchema<M>(member, memberTakesNull<M>(isRequired), place);
            if (const std::string pattern = caseVariantPattern(f.key); !pattern.empty()) {
              if (!variants.empty()) variants += ',';
              variants += pattern;
              variants += ":{\"$ref\":";
              appendSchemaString(variants, "#" + place.pointer);
              variants += '}';
            }
          });
          if (!f.description.empty() || (f.flags & json::secret) != 0) {
            out += '{';
            if (!f.description.empty()) {
              out += "\"description\":";
              appendSchemaString(out, f.description);
            }
            if ((f.flags & json::secret) != 0)
              out += f.description.empty() ? "\"writeOnly\":true" : ",\"writeOnly\":true";
            const std::size_t next = member.find_first_not_of(" \t\r\n", 1);
            if (next != std::string::npos && member[next] != '}') out += ',';
            out.append(member, 1);
          } else {
            out += member;
          }
          if (isRequired) {
            if (!required.empty()) required += ',';
            appendSchemaString(required, f.key);
          }
        };
        (one(field), ...);
      },
      T::fields);
  out += '}';
  if (!variants.empty()) {
    out += ",\"patternProperties\":{";
    out += variants;
    out += '}';
  }
  if (!required.empty()) {
    out += ",\"required\":[";
    out += required;
    out += ']';
  }
  out += '}';
  place.records.pop_back();
}

/// The schema of a value of type `T`; `nullable`: null is accepted there.
template <class T>
void appendSchema(std::string& out, bool nullable, SchemaPlace& place) {
  if constexpr (std::is_same_v<T, bool>) {
    out += '{';
    appendSchemaType(out, "boolean", nullable);
    out += '}';
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += '{';
    appendSchemaType(out, "string", nullable);
    out += '}';
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t> ||
                       std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    out += '{';
    appendSchemaType(out, "integer", nullable);
    out += ",\"minimum\":";
    out += std::to_string(std::numeric_limits<T>::min());
    out += ",\"maximum\":";
    out += std::to_string(std::numeric_limits<T>::max());
    out += '}';
  } else if constexpr (std::is_same_v<T, double>) {
    out += '{';
    appendSchemaType(out, "number", nullable);
    out += '}';
  } else if constexpr (std::is_same_v<T, RawValue>) {
    out += "{}";
  } else if constexpr (kIsOptional<T>) {
    appendSchema<typename T::value_type>(out, true, place);
  } else if constexpr (kIsList<T>) {
    out += '{';
    appendSchemaType(out, "array", nullable);
    out += ",\"items\":";
    atStep(place, "items", "",
           [&] { appendSchema<typename T::value_type>(out, !kRefusesNull<typename T::value_type>, place); });
    out += '}';
  } else if constexpr (kIsMap<T>) {
    out += '{';
    appendSchemaType(out, "object", nullable);
    if constexpr (HasChoices<typename T::key_type>) {
      out += ",\"propertyNames\":";
      appendSchema<typename T::key_type>(out, false, place);
    }
    out += ",\"additionalProperties\":";
    atStep(place, "additionalProperties", "",
           [&] { appendSchema<typename T::mapped_type>(out, kTakesNull<typename T::mapped_type>, place); });
    out += '}';
  } else if constexpr (HasChoices<T>) {
    out += "{\"enum\":[";
    bool first = true;
    for (const auto& [text, value] : Choices<T>::values) {
      if (!first) out += ',';
      first = false;
      appendSchemaString(out, text);
    }
    if (nullable) out += ",null";
    out += "]}";
  } else if constexpr (Record<T>) {
    appendRecordSchema<T>(out, nullable, place);
  } else if constexpr (requires { std::string_view(Codec<T>::schema); }) {
    if (nullable) out += "{\"anyOf\":[";
    out += std::string_view(Codec<T>::schema);
    if (nullable) out += ",{\"type\":\"null\"}]}";
  } else {
    out += "{}";  // a kind of the adapter's own that does not describe itself: any value
  }
}

}  // namespace detail

/// The JSON Schema (draft 2020-12) of documents of record `T`, indented by
/// two spaces, with one final line feed. A document that is null loads
/// without a change, so the schema accepts null too, unless the record
/// declares required members (at any depth of its own fields), which null
/// fails. A record held inside itself, at any depth, is a "$ref" to where
/// its schema stands.
template <Record T>
[[nodiscard]] std::string schema() {
  std::string compact = R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)";
  std::string record;
  detail::SchemaPlace place;
  detail::appendSchema<T>(record, !detail::kRefusesNull<T>, place);
  compact.append(record, 1);
  return detail::layOutSchema(compact);
}

}  // namespace orvale::json
