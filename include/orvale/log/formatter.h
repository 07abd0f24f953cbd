// Line formatters: ConsoleFormatter, the human-readable line of the start-up
// logger and of the console hook, and TextFormatter, a fresh core's plain
// default. Both show the entry's time in the process's local zone.
#pragma once

#include <string>
#include <string_view>

#include "orvale/log/core.h"

namespace orvale::log {

/// One console line per entry:
///   "2024-03-05 14:07:09.1234 CET [NAME] [x] [y]  LEVEL: message\n"
/// Time (fraction truncated to four digits; the zone's offset as +hhmm when
/// it has no abbreviation), the "logger" field (or "unknown"), the "extras"
/// tags, the upper-case level, the message (a finding's with its path, see
/// appendShownMessage), and a line feed unless the message already ends with
/// one. Other fields are not shown. Never fails.
class ConsoleFormatter final : public Formatter {
 public:
  ConsoleFormatter() = default;
  explicit ConsoleFormatter(bool color) : Color(color) {}

  [[nodiscard]] Result<std::string> Format(const Entry& entry) const override;

  /// Wraps the level text of panic, fatal and error in red and of warning in
  /// yellow escape sequences.
  bool Color = false;
};

/// The upper-case level text ("ERROR", "WARNING", "UNKNOWN" for numbers above
/// 6); with `color`, levels 0 to 2 as ESC "[31m" TEXT ESC "[0m" and level 3 as
/// ESC "[33m" TEXT ESC "[0m"; other levels never coloured.
[[nodiscard]] std::string colorfulLevel(bool color, Level level);

/// The tags of the "extras" field: empty without one; else its text split at
/// every "," (no trimming, empty pieces kept) as " [a] [b] ", ending in a
/// space.
[[nodiscard]] std::string getExtraLoggerNameInfo(const Fields& data);

/// The field's value, or `defaultValue` when `data` has no such key.
[[nodiscard]] Value getFieldWithDefault(const Fields& data, std::string_view key, Value defaultValue);

/// A fresh core's formatter. Its lines are never seen once a logger has been
/// set up (the installed core writes to the discarding sink); it exists for
/// cores that write on their own:
///   "2024-03-05T14:07:09+01:00 error: message key=value other=\"two words\"\n"
/// RFC 3339 time without fraction, level text, message, then every field in
/// key order as key=text, the text quoted (as the f-operations' %q) when it is
/// empty or holds a space, a quote, an equals sign or a control byte.
class TextFormatter final : public Formatter {
 public:
  [[nodiscard]] Result<std::string> Format(const Entry& entry) const override;
};

}  // namespace orvale::log
