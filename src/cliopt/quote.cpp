// The quoted form. Runs of plain ASCII are copied in bulk; everything else is
// decoded as UTF-8 by hand so that each byte that does not begin a valid
// sequence (overlong forms, surrogates, values above U+10FFFF, cut-off
// sequences, stray continuation bytes) is shown as \xNN on its own.
#include "orvale/cliopt/quote.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace orvale::cliopt {
namespace {

#include "unicode_printable.inc"

constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are: printable ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (std::size_t b = 0x20; b < 0x7f; ++b) plain[b] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}();

template <class Unit, std::size_t N>
bool inRanges(const Unit (&ranges)[N][2], char32_t cp) {
  // The first range whose last code point is not below cp.
  const auto* it = std::lower_bound(std::begin(ranges), std::end(ranges), cp,
                                    [](const Unit(&r)[2], char32_t c) { return r[1] < c; });
  return it != std::end(ranges) && (*it)[0] <= cp;
}

bool isPrintable(char32_t cp) { return cp <= 0xffff ? inRanges(kPrintable16, cp) : inRanges(kPrintable32, cp); }

bool continuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xbf) {
  return b >= low && b <= high;
}

// The length of the valid UTF-8 sequence at the start of `s` (1 to 4) with
// its code point in `cp`, or 0 when the first byte does not begin one. The
// bounds on the second byte refuse overlong forms, surrogates and values
// above U+10FFFF.
std::size_t decode(std::string_view s, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0xc2) return 0;  // ASCII is handled by the caller; 0x80-0xc1 never lead
  if (b0 < 0xe0) {
    if (s.size() < 2 || !continuation(byte(1))) return 0;
    cp = (char32_t{b0} & 0x1fU) << 6 | (char32_t{byte(1)} & 0x3fU);
    return 2;
  }
  if (b0 < 0xf0) {
    const unsigned char low = b0 == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = b0 == 0xed ? 0x9f : 0xbf;
    if (s.size() < 3 || !continuation(byte(1), low, high) || !continuation(byte(2))) return 0;
    cp = (char32_t{b0} & 0x0fU) << 12 | (char32_t{byte(1)} & 0x3fU) << 6 | (char32_t{byte(2)} & 0x3fU);
    return 3;
  }
  if (b0 < 0xf5) {
    const unsigned char low = b0 == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xf4 ? 0x8f : 0xbf;
    if (s.size() < 4 || !continuation(byte(1), low, high) || !continuation(byte(2)) || !continuation(byte(3))) {
      return 0;
    }
    cp = (char32_t{b0} & 0x07U) << 18 | (char32_t{byte(1)} & 0x3fU) << 12 | (char32_t{byte(2)} & 0x3fU) << 6 |
         (char32_t{byte(3)} & 0x3fU);
    return 4;
  }
  return 0;
}

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xfU];
  }
}

void appendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      out += "\\x";
      appendHex(out, b, 2);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text, start, i - start);
    if (i == text.size()) break;

    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      appendAsciiEscape(out, b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = decode(text.substr(i), cp);
    if (length == 0) {
      out += "\\x";
      appendHex(out, b, 2);
      ++i;
      continue;
    }
    if (isPrintable(cp)) {
      out.append(text, i, length);
    } else if (cp <= 0xffff) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
    i += length;
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace orvale::cliopt
