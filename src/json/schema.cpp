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

std::string caseVariantPattern(std::string_view key) {
  // The reader's folding (reader.cpp, foldedUnit): an ASCII letter in either
  // case, KELVIN SIGN (U+212A) as k and LATIN SMALL LETTER LONG S (U+017F)
  // as s; every other byte as itself. Characters that have a meaning in a
  // regular expression are escaped; the pattern reads alike in ECMA-262 (with
  // or without its u flag) and in Python.
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  constexpr std::string_view kLongS = "\xC5\xBF";
  std::string pattern = "^";
  bool folds = false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    if (key.substr(i, kKelvin.size()) == kKelvin) {
      lower = 'k';
      i += kKelvin.size() - 1;
    } else if (key.substr(i, kLongS.size()) == kLongS) {
      lower = 's';
      i += kLongS.size() - 1;
    }
    if (lower >= 'a' && lower <= 'z') {
      folds = true;
      pattern += '[';
      pattern += lower;
      pattern += static_cast<char>(lower - 0x20);
      if (lower == 'k') pattern += kKelvin;
      if (lower == 's') pattern += kLongS;
      pattern += ']';
    } else {
      if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  if (!folds) return {};
  pattern += '$';
  std::string out;
  appendSchemaString(out, pattern);
  return out;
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
