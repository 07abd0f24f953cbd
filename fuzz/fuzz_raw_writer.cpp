// Fuzzes the writer's two byte-level paths. A well-formed text written as a
// raw value must stay well-formed, carry no "<", ">", "&" or line and
// paragraph separator as they are, and be written unchanged a second time.
// Any bytes written as a string must give a well-formed UTF-8 JSON string
// that reads back to the bytes, each byte outside a valid UTF-8 sequence
// replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"

namespace orvale::fuzz {
namespace {

/// Reads back one JSON string that fills all of `s`: its escapes resolved,
/// \uNNNN written in UTF-8. Nothing when `s` is not such a string, or when
/// it names a surrogate (the writer never needs one).
std::optional<std::string> unescapeString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i == s.size()) return std::nullopt;
    switch (s[i++]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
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
      case 'u': {
        const long v = hexValue(s.substr(i), 4);
        if (v < 0 || (v >= 0xd800 && v <= 0xdfff)) return std::nullopt;
        appendUtf8(out, static_cast<char32_t>(v));
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

/// `s` with each byte that is not part of a well-formed UTF-8 sequence
/// replaced by U+FFFD, taken from left to right.
std::string replaceInvalid(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t length = utf8Sequence(s, cp);
    if (length == 0) {
      appendUtf8(out, 0xfffd);
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, length));
      s.remove_prefix(length);
    }
  }
  return out;
}

bool holdsNoHtmlOrSeparator(std::string_view s) {
  return s.find_first_of("<>&") == std::string_view::npos && s.find("\xe2\x80\xa8") == std::string_view::npos &&
         s.find("\xe2\x80\xa9") == std::string_view::npos;
}

void checkRaw(std::string_view input) {
  if (!json::checkSyntax(input)) return;

  std::string out;
  ORVALE_FUZZ_CHECK(json::appendRaw(out, json::RawValue(nullptr, input)).has_value());
  ORVALE_FUZZ_CHECK(json::checkSyntax(out).has_value());
  ORVALE_FUZZ_CHECK(holdsNoHtmlOrSeparator(out));
  // No whitespace is left outside strings, so none at either end.
  ORVALE_FUZZ_CHECK(!out.empty());
  ORVALE_FUZZ_CHECK(std::string_view(" \t\r\n").find(out.front()) == std::string_view::npos);
  ORVALE_FUZZ_CHECK(std::string_view(" \t\r\n").find(out.back()) == std::string_view::npos);

  std::string again = "[";  // appends after what is there
  ORVALE_FUZZ_CHECK(json::appendRaw(again, json::RawValue(out)).has_value());
  ORVALE_FUZZ_CHECK(again == "[" + out);
}

void checkString(std::string_view input) {
  std::string out = "x";  // appends after what is there
  json::appendString(out, input);
  ORVALE_FUZZ_CHECK(out.starts_with('x'));
  const std::string_view written = std::string_view(out).substr(1);

  ORVALE_FUZZ_CHECK(validUtf8(written));
  ORVALE_FUZZ_CHECK(json::checkSyntax(written).has_value());
  ORVALE_FUZZ_CHECK(holdsNoHtmlOrSeparator(written));
  const std::optional<std::string> back = unescapeString(written);
  ORVALE_FUZZ_CHECK(back.has_value());
  ORVALE_FUZZ_CHECK(*back == replaceInvalid(input));
}

}  // namespace

int rawWriter(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = asText(data, size);
  checkRaw(input);
  checkString(input);
  return 0;
}

}  // namespace orvale::fuzz

ORVALE_FUZZ_ENTRY(orvale::fuzz::rawWriter)
