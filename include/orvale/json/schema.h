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
// integers with their type's minimum and maximum (or the field's, when
// tighter); times as strings of "format": "date-time"; a raw value as anything;
// optional, list and map from what they hold; choices as an enum of their
// texts (a map keyed by choices names them in `propertyNames`); a record as
// an object with its `properties` (each field's description when declared),
// their case variants in `patternProperties`, `required` for its required
// members, a `title` from `T::name` when declared, other members allowed.
// Null is allowed wherever the reader takes it: not for a required member
// (but an optional one), a record that declares required members (but in an
// optional), nor a map entry whose kind gives null no meaning of its own.
// An adapter's own codec describes its values (null aside) with a compact
// schema text,
//
//   static constexpr std::string_view schema = R"({"type":"string","pattern":"^[0-9]+s$"})";
//
// or writes it with `writeSchema` (see SchemaWriter in codec.h), and without
// either stands for any value. Each kind's schema is written by its codec
// (detail/kinds.h, detail/record.h, choices.h), beside its read and write.
// A member marked json::secret also carries "writeOnly": true, and a field's
// limits (json::Limits) each the keyword of its name.
#pragma once

#include <string>
#include <utility>

#include "orvale/json/codec.h"
#include "orvale/json/fields.h"

namespace orvale::json {

/// The JSON Schema (draft 2020-12) of documents of record `T`, indented by
/// two spaces, with one final line feed. A document that is null loads
/// without a change, so the schema accepts null too, unless the record
/// declares required members (at any depth of its own fields), which null
/// fails. A record held inside itself, at any depth, is a "$ref" to where
/// its schema stands.
template <Record T>
[[nodiscard]] std::string schema() {
  SchemaWriter out;
  SchemaUse use;
  use.nullable = !detail::kRefusesNull<T>;
  use.root = true;
  detail::describeMember<T>(out, use);
  return std::move(out).finish();
}

}  // namespace orvale::json
