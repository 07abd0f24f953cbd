// The writing of a record's JSON Schema: its tokens through the writer's
// layout, its strings, its pointers and its case-variant patterns.
#include "orvale/json/schema.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvale::json {
namespace detail {

namespace {

/// `text` as a JSON string: quotes, backslashes and control bytes (\u00XX) escaped.
// Not appendString's escape, whose <>& and U+2028/9 escapes, \n \r \t and \ufffd would change schemas' bytes.
std::string quoted(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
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
  return out;
}

/// The end of the string that begins at `start` (its closing quote), or
/// the end of the text.
std::size_t stringEnd(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\') ++i;
  }
  return i;
}

}  // namespace

std::string caseVariantPattern(std::string_view key) {
  // The reader's folding (reader.cpp, foldedUnit): an ASCII letter in either
  // case, KELVIN SIGN (U+212A) as k and LATIN SMALL LETTER LONG S (U+017F)
  // as s; every other byte as itself. Characters that have a meaning in a
  // regular expression are escaped; the pattern reads alike in ECMA-262 (with
  // or without its u flag) and in Python.
  // The key as declared is left out, `properties` holds it: a validator
  // then checks a member once, and ajv's strict mode takes the schema. So is
  // a key holding a line feed, which Python's $ would take at its end.
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  constexpr std::string_view kLongS = "\xC5\xBF";
  std::string pattern = "^(?!";
  const auto literal = [&pattern](char c) {
    if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  };
  for (const char c : key) literal(c);
  pattern += "$|.*\\n)";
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
      literal(c);
    }
  }
  if (!folds) return {};
  pattern += '$';
  return quoted(pattern);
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

}  // namespace detail

void SchemaWriter::separate() {
  if (afterValue_) layout_.comma(*this);
  afterValue_ = false;
}

void SchemaWriter::lineBreak(std::size_t depth) {
  text_ += '\n';
  text_.append(depth * 2, ' ');
}

void SchemaWriter::stringToken(std::string_view quoted) {
  separate();
  layout_.beginToken(*this);
  text_ += quoted;
  afterValue_ = true;
}

void SchemaWriter::open(const SchemaUse& use) {
  separate();
  layout_.open(*this, '{');
  if (use.root) {
    key("$schema");
    text("https://json-schema.org/draft/2020-12/schema");
  }
  if (!use.description.empty()) {
    key("description");
    text(use.description);
  }
  if (use.writeOnly) {
    key("writeOnly");
    word("true");
  }
  writeLimits(use.limits);
}

void SchemaWriter::bound(std::string_view name, const Bound& value) {
  key(name);
  word(detail::boundText(value));
}

void SchemaWriter::writeLimits(const Limits& limits) {
  const auto count = [&](std::string_view name, const std::optional<std::size_t>& value) {
    if (!value) return;
    key(name);
    word(std::to_string(*value));
  };
  if (limits.minimum) bound("minimum", *limits.minimum);
  if (limits.exclusiveMinimum) bound("exclusiveMinimum", *limits.exclusiveMinimum);
  if (limits.maximum) bound("maximum", *limits.maximum);
  if (limits.exclusiveMaximum) bound("exclusiveMaximum", *limits.exclusiveMaximum);
  count("minLength", limits.minLength);
  count("maxLength", limits.maxLength);
  if (!limits.pattern.empty()) {
    key("pattern");
    text(limits.pattern.text());
  }
  count("minItems", limits.minItems);
  count("maxItems", limits.maxItems);
  if (limits.uniqueItems) {
    key("uniqueItems");
    word("true");
  }
  count("minProperties", limits.minProperties);
  count("maxProperties", limits.maxProperties);
}

void SchemaWriter::close() {
  layout_.close(*this, '}');
  afterValue_ = true;
}

void SchemaWriter::openArray() {
  separate();
  layout_.open(*this, '[');
}

void SchemaWriter::closeArray() {
  layout_.close(*this, ']');
  afterValue_ = true;
}

void SchemaWriter::key(std::string_view key) { quotedKey(detail::quoted(key)); }

void SchemaWriter::quotedKey(std::string_view quoted) {
  stringToken(quoted);
  layout_.colon(*this);
  afterValue_ = false;
}

void SchemaWriter::text(std::string_view text) { stringToken(detail::quoted(text)); }

void SchemaWriter::word(std::string_view word) {
  separate();
  layout_.beginToken(*this);
  text_ += word;
  afterValue_ = true;
}

void SchemaWriter::type(std::string_view name, bool nullable) {
  key("type");
  if (!nullable) return text(name);
  openArray();
  text(name);
  text("null");
  closeArray();
}

void SchemaWriter::given(std::string_view text, const SchemaUse& use) {
  SchemaUse first = use;  // what the place adds goes into the first object
  if (use.nullable) {
    open(use);
    key("anyOf");
    openArray();
    first = SchemaUse{};
  }
  bool opened = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      case '"': {
        // A string as it stands, escapes and all; a key when a colon follows.
        const std::size_t end = detail::stringEnd(text, i);
        stringToken(text.substr(i, end - i + 1));
        i = end;
        break;
      }
      case '{':
        open(opened ? SchemaUse{} : first);
        opened = true;
        break;
      case '[':
        openArray();
        break;
      case '}':
        close();
        break;
      case ']':
        closeArray();
        break;
      case ',':
        // The text's own commas: separate() writes them before what follows.
        break;
      case ':':
        layout_.colon(*this);
        afterValue_ = false;
        break;
      default: {
        // A number, true, false or null.
        std::size_t end = i;
        while (end < text.size() && std::string_view(" \t\r\n,:[]{}\"").find(text[end]) == std::string_view::npos)
          ++end;
        word(text.substr(i, end - i));
        i = end - 1;
        break;
      }
    }
  }
  if (use.nullable) {
    open(SchemaUse{});
    type("null", false);
    close();
    closeArray();
    close();
  }
}

std::string SchemaWriter::refTo(std::string_view step, std::string_view key) const {
  std::string ref = "#" + pointer_;
  detail::appendPointerStep(ref, step);
  if (!key.empty()) detail::appendPointerStep(ref, key);
  return ref;
}

bool SchemaWriter::enterRecord(const void* tag, const SchemaUse& use) {
  for (const Open& record : records_) {
    if (record.tag != tag) continue;
    // Null accepted where `use` says, whatever the referred schema says of it.
    open(use);
    if (use.nullable == record.nullable) {
      key("$ref");
      text("#" + record.pointer);
    } else if (use.nullable) {
      key("anyOf");
      openArray();
      open(SchemaUse{});
      key("$ref");
      text("#" + record.pointer);
      close();
      open(SchemaUse{});
      type("null", false);
      close();
      closeArray();
    } else {
      key("$ref");
      text("#" + record.pointer);
      type("object", false);
    }
    close();
    return true;
  }
  records_.push_back({tag, pointer_, use.nullable});
  return false;
}

std::string SchemaWriter::finish() && {
  text_ += '\n';
  return std::move(text_);
}

}  // namespace orvale::json
