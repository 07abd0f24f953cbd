// The text work of a record's JSON Schema: strings and the indented layout.
#include "orvale/json/schema.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvale::json::detail {

void appendSchemaString(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendPointerStep(std::string& pointer, std::string_view step) {
  constexpr char kHex[] = "0123456789ABCDEF";
  pointer += '/';
  for (const char c : step) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_') {
      pointer += c;
    } else {
      pointer += '%';
      pointer += kHex[byte >> 4];
      pointer += kHex[byte & 0xF];
    }
  }
}

void appendSchemaRef(std::string& out, const SchemaPlace::Open& record, bool nullable) {
  std::string ref = "{\"$ref\":";
  appendSchemaString(ref, "#" + record.pointer);
  if (nullable == record.nullable) {
    out += ref + '}';
  } else if (nullable) {
    out += "{\"anyOf\":[" + ref + "},{\"type\":\"null\"}]}";
  } else {
    out += ref + ",\"type\":\"object\"}";
  }
}

std::string layOutSchema(std::string_view compact) {
  std::string out;
  std::size_t depth = 0;
  const auto newLine = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      case '"': {
        // A string as it stands, escapes and all.
        const std::size_t start = i;
        for (++i; i < compact.size() && compact[i] != '"'; ++i) {
          if (compact[i] == '\\') ++i;
        }
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        const std::size_t next = compact.find_first_not_of(" \t\r\n", i + 1);
        const char close = c == '{' ? '}' : ']';
        if (next != std::string_view::npos && compact[next] == close) {
          out += c;
          out += close;
          i = next;
          break;
        }
        out += c;
        ++depth;
        newLine();
        break;
      }
      case '}':
      case ']':
        --depth;
        newLine();
        out += c;
        break;
      case ',':
        out += ',';
        newLine();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
        break;
    }
  }
  out += '\n';
  return out;
}

}  // namespace orvale::json::detail
