// The quoted form of a text: how option errors and the usage listing show a
// value the user typed or a default, with every byte visible and unambiguous.
// Used by the option set; usable by anything that has to show a raw text.
#pragma once

#include <string>
#include <string_view>

namespace orvale::cliopt {

/// The text between double quotes. A double quote or backslash gets a
/// backslash before it; printable characters (letters, marks, numbers,
/// punctuation, symbols and the ASCII space) stand for themselves, non-ASCII
/// ones included; bell, backspace, form feed, line feed, carriage return and
/// the two tabs are \a \b \f \n \r \t \v; other bytes below 0x20 and 0x7f are
/// \xNN; other non-printable characters \uNNNN, or \UNNNNNNNN above U+FFFF;
/// each byte that does not begin a valid UTF-8 sequence is \xNN. Hex digits
/// are lower case. Never fails: any byte sequence has a quoted form.
[[nodiscard]] std::string quote(std::string_view text);

/// Appends the quoted form of `text` to `out` (the same bytes as quote()).
void appendQuoted(std::string& out, std::string_view text);

}  // namespace orvale::cliopt
