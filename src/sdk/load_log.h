// How a failed load is logged: the load's failure alone, or every failure of
// the document for a record that asks for them (LogsEveryLoadFailure).
#pragma once

#include <span>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/reader.h"
#include "orvale/sdk/document_ref.h"

namespace orvale::sdk {

/// Reports each failure as a finding of severity error, in order: its message
/// the failure's text (which already names its place), its path the
/// failure's path (a `path` field in JSON lines, none for the document).
void logLoadFailures(std::span<const json::Failure> failures);

/// Logs a failed load: `every` (the document's failures, from
/// DocumentRef::everyLoadFailure) when the record asked for them and the
/// first of them is `failure`, else `failure` alone as it always was.
void logLoadFailure(const Error& failure, std::span<const json::Failure> every);

}  // namespace orvale::sdk
