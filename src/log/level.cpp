/*
 * Reads a level name without regard to ASCII case; "warn" is matched ahead of the names in
 * AllLevels, and unknown text yields an error quoting the input as given.
 */
#include "orvale/log/level.h"

#include <cstddef>
#include <string>

#include "log_internal.h"

namespace orvale::log {

Result<Level> ParseLevel(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "warn") return WarnLevel;
  for (Level level : AllLevels) {
    if (lower == toString(level)) return level;
  }
  std::string message = "not a valid log level: ";
  detail::appendQuoted(message, text);
  return fail(std::move(message));
}

}  // namespace orvale::log
