// The JSON reader: a syntax test over the whole text, then decoding into a
// declared record by the codecs of its members' types (codec.h). Failure
// texts are what a failed load logs, so they are part of the system's
// output. Used by the state file store.
#pragma once

#include <string_view>
#include <utility>

#include "orvale/error.h"
#include "orvale/json/codec.h"
#include "orvale/json/fields.h"
#include "orvale/json/options.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {

/// The syntax test alone: success, "unexpected end of JSON input", or
/// "invalid character 'X' CONTEXT".
[[nodiscard]] Result<> checkSyntax(std::string_view text);

/// Tests `text` and decodes it into `record` (fields it does not mention keep
/// their values). After a syntax failure no field has been touched; after a
/// kind mismatch the record may hold part of the document.
///
/// Kind mismatch: the first one in document order is reported, "cannot read
/// KIND into PATH of type TYPE" (KIND: object, array, string, number, bool;
/// PATH: the declared keys from the top joined by full stops, a list
/// element's position in brackets, a map member's key: `targets[1].weight`;
/// TYPE: the member type's name, see codec.h), or "cannot read number TEXT
/// into PATH of type TYPE" for a number that does not fit, or at the top
/// level "cannot read KIND into the document of type NAME" (NAME: `T::name`
/// when the record declares it, else object).
template <Record T>
[[nodiscard]] Result<> read(std::string_view text, T& record, const ReadOptions& options = {}) {
  // The whole text is tested before any field is touched.
  if (!options.syntaxChecked) {
    if (auto checked = checkSyntax(text); !checked) return checked;
  }
  detail::Decoder d(text, options.owner);
  d.skipSpace();
  const Kind found = d.kind();
  if (found == Kind::null) return {};
  if (found != Kind::object) return fail(detail::topMismatch(found, detail::documentName<T>()));
  detail::decodeObject(d, record, nullptr);
  if (auto& first = d.firstMismatch()) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace orvale::json
