// The JSON writer: records, lists, raw values, texts and sorted maps become
// JSON text, compact or indented, HTML escaping always on, one final line
// feed. Used by the state file store and the JSON log formatter.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "orvale/error.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {

/// Layout of written text.
struct WriteOptions {
  bool indent = false;  ///< false: compact
  std::string prefix;   ///< written after each line feed of the indented layout
  std::string unit;     ///< the indentation unit, written once per depth
};

/// Appends `text` as a JSON string by the string rules (quotes, \" \\ \n \r \t,
/// \u00XX, \u003c \u003e \u0026, \u2028 \u2029, \ufffd per invalid byte).
void appendString(std::string& out, std::string_view text);

/// Appends a raw value normalised (whitespace outside strings dropped, <>&
/// and U+2028/U+2029 escaped, all else byte for byte). An absent value is
/// null. Fails on a value that is not well-formed JSON, with "cannot write
/// raw value: " and the syntax failure of its bytes; `out` is then unchanged.
[[nodiscard]] Result<> appendRaw(std::string& out, const RawValue& value);

/// The indented layout of a compact JSON text (no final line feed added).
[[nodiscard]] std::string indent(std::string_view compact, std::string_view prefix, std::string_view unit);

/// Writes a record, with one final line feed. Fields are written in declared
/// order; one marked omitWhenEmpty is left out when empty, an unmarked one is
/// always written (an absent optional boolean and an empty list as null). The
/// whole text exists before it is returned; a malformed raw value fails the
/// whole write (the appendRaw failure) and no text is given.
template <Record T>
[[nodiscard]] Result<std::string> write(const T& record, const WriteOptions& options = {});

/// Writes a text-keyed map of texts: entries in byte order of their keys.
[[nodiscard]] Result<std::string> write(const std::map<std::string, std::string>& map,
                                        const WriteOptions& options = {});

}  // namespace orvale::json

#include "orvale/json/detail/encode.h"
