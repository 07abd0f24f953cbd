// The JSON reader: a syntax test over the whole text, then decoding into a
// declared record. Failure texts are what a failed load logs, so they are part
// of the system's output. Used by the state file store.
#pragma once

#include <memory>
#include <string_view>

#include "orvale/error.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {

/// Settings of one read.
struct ReadOptions {
  /// Keeps the input alive for the raw values that view it. Without an owner
  /// raw values copy their bytes.
  std::shared_ptr<const void> owner;
  /// The caller has already run checkSyntax on exactly these bytes.
  bool syntaxChecked = false;
};

/// The syntax test alone: success, "unexpected end of JSON input", or
/// "invalid character 'X' CONTEXT".
[[nodiscard]] Result<> checkSyntax(std::string_view text);

/// Tests `text` and decodes it into `record` (fields it does not mention keep
/// their values). After a syntax failure no field has been touched; after a
/// kind mismatch the record may hold part of the document.
///
/// Kind mismatch: the first one in document order is reported, "cannot read
/// KIND into PATH of type TYPE" (KIND: object, array, string, number, bool;
/// PATH: the declared keys from the top joined by full stops; TYPE: bool,
/// optional bool, object, array of raw values, string, map of strings), or at
/// the top level "cannot read KIND into the document of type NAME" (NAME:
/// `T::name` when the record declares it, else object).
template <Record T>
[[nodiscard]] Result<> read(std::string_view text, T& record, const ReadOptions& options = {});

}  // namespace orvale::json

#include "orvale/json/detail/decode.h"
