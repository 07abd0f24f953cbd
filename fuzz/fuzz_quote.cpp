// Fuzzes the quoted form of a text: for any bytes it must be well-formed
// UTF-8 between double quotes, show no control byte as it is, and read back
// to exactly the bytes it was made from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "orvale/cliopt/quote.h"

namespace orvale::fuzz {
namespace {

/// Reads a quoted form back: \a \b \f \n \r \t \v \\ \" stand for their
/// byte, \xNN for one byte, \uNNNN and \UNNNNNNNN for a code point in UTF-8;
/// every other byte for itself. Nothing when the text is not a quoted form
/// (no quotes around it, a bare double quote inside, an unknown or cut-off
/// escape, a surrogate or a value above U+10FFFF).
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < q.size()) {
    const char c = q[i++];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i == q.size()) return std::nullopt;
    const char e = q[i++];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        const long v = hexValue(q.substr(i), 2);
        if (v < 0) return std::nullopt;
        out += static_cast<char>(static_cast<unsigned char>(v));
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        const long v = hexValue(q.substr(i), digits);
        if (v < 0 || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return std::nullopt;
        appendUtf8(out, static_cast<char32_t>(v));
        i += digits;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

int quote(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = asText(data, size);
  const std::string quoted = cliopt::quote(input);

  ORVALE_FUZZ_CHECK(validUtf8(quoted));
  ORVALE_FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (const char c : quoted) {
    const auto b = static_cast<unsigned char>(c);
    ORVALE_FUZZ_CHECK(b >= 0x20 && b != 0x7f);
  }
  const std::optional<std::string> back = unquote(quoted);
  ORVALE_FUZZ_CHECK(back.has_value());
  ORVALE_FUZZ_CHECK(*back == input);

  // appendQuoted appends the same bytes after what the text already holds.
  std::string appended = "prefix";
  cliopt::appendQuoted(appended, input);
  ORVALE_FUZZ_CHECK(appended == "prefix" + quoted);
  return 0;
}

}  // namespace orvale::fuzz

ORVALE_FUZZ_ENTRY(orvale::fuzz::quote)
