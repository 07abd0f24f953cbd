// JSONFormatter: one entry as one line holding a single JSON object, used by
// the console hook when JSON lines are asked for.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "orvale/log/core.h"

namespace orvale::log {

/// With every setting at its default, a line is
///   {"level":"error","logger":"scan","msg":"text","time":"2024-03-05T14:07:09+01:00"}
/// and a line feed: the entry's fields and the reserved members "time",
/// "msg" and "level", in byte order of their keys, compact, strings by the
/// JSON writer's rules (HTML characters escaped). A field whose key is a
/// reserved key moves to "fields." + that key (checked in the order time,
/// msg, level), replacing a field already there. The time is RFC 3339
/// without fraction, "Z" for a zero offset.
///
/// Values: texts and failures (their message) as strings, booleans, integers
/// and finite doubles as JSON numbers. A non-finite double fails the line
/// with "failed to marshal fields to JSON, field \"KEY\": NUMBER is not a
/// finite number".
class JSONFormatter final : public Formatter {
 public:
  [[nodiscard]] Result<std::string> Format(const Entry& entry) const override;

  /// Empty: RFC 3339. Otherwise a layout of tokens: %Y (year), %m, %d, %H,
  /// %M, %S (two digits each), %1f to %9f (the first digits of the fraction
  /// of the second, truncated), %z (+hhmm), %:z (+hh:mm), %Z (the zone's
  /// abbreviation, or +hhmm when it has none), %% (a percent sign); any other
  /// byte stands for itself.
  std::string TimestampFormat;
  /// Leaves the time member out; a field named like it then stays in place.
  bool DisableTimestamp = false;
  /// Has no effect: the system writes strings only one way, with "<", ">"
  /// and "&" escaped as \u003c, \u003e and \u0026.
  bool DisableHTMLEscape = false;
  /// Non-empty: the entry's fields go into one object member of this name
  /// (an empty object when there are none) instead of the top level.
  std::string DataKey;
  /// Renames the reserved members: "time", "msg" or "level" to the key
  /// written instead. A field clashing with a renamed key moves to "fields."
  /// + that key.
  std::map<std::string, std::string, std::less<>> FieldMap;
  /// Indents the object by two spaces per level, one member per line.
  bool PrettyPrint = false;
};

}  // namespace orvale::log
