// Helpers shared by the log module's sources: quoting, and time stamps in
// the process's local zone for the console, JSON and plain text lines.
#pragma once

#include <string>
#include <string_view>

#include "orvale/log/core.h"
#include "sys/sys.h"

namespace orvale::log::detail {

/// A visitor made of lambdas, one per alternative of a log value.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

/// Appends `text` in double quotes: `"` and `\` after a backslash, line feed,
/// carriage return and tab as \n \r \t, other control bytes (and 0x7F) as
/// \xNN; every other byte unchanged.
void appendQuoted(std::string& out, std::string_view text);

/// The instant broken down in the process's local zone.
[[nodiscard]] sys::CivilTime civilTime(Instant t);

/// Appends `t` by a time layout. Tokens:
///   %Y  year, at least four digits      %m %d  month, day, two digits
///   %H %M %S  hour (24-hour clock), minute, second, two digits
///   %1f .. %9f  the first 1 to 9 digits of the fraction of the second,
///               truncated, never rounded
///   %z  offset from UTC as +hhmm        %:z  offset as +hh:mm
///   %Z  the zone's abbreviation, or the offset as +hhmm when it has none
///   %%  one percent sign
/// Anything else, including an unknown `%` sequence, is written as it stands.
void appendLayout(std::string& out, const sys::CivilTime& t, std::string_view layout);

/// "2024-03-05T14:07:09+01:00": no fraction, "Z" for a zero offset.
void appendRfc3339(std::string& out, const sys::CivilTime& t);

}  // namespace orvale::log::detail
