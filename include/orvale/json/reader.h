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
template <Record T>
[[nodiscard]] Result<> read(std::string_view text, T& record, const ReadOptions& options = {});

}  // namespace orvale::json
