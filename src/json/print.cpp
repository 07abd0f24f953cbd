// The printers of the JSON module's values, for test failure messages.
#include <ostream>
#include <string_view>

#include "orvale/json/reader.h"

namespace orvale::json {

// Renders a Failure as a single line, with its strings quoted and escaped so that line breaks and
// control bytes stay visible. PrintTo, the name GoogleTest looks up for a type, passes each string
// through printQuoted.
void detail::printQuoted(std::ostream& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  out << '"';
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte
    // below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        // Bytes from 0x80 up go out unchanged, which keeps UTF-8 readable; 0x1b becomes \x1b.
        if (byte < 0x20 || byte == 0x7f) {
          out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
        } else {
          out << c;
        }
    }
  }
  out << '"';
}

void PrintTo(const Failure& failure, std::ostream* out) {
  *out << "{path: ";
  detail::printQuoted(*out, failure.path);
  *out << ", pointer: ";
  detail::printQuoted(*out, failure.pointer);
  *out << ", line: " << failure.line << ", column: " << failure.column << ", message: ";
  detail::printQuoted(*out, failure.message);
  *out << '}';
}

}  // namespace orvale::json
