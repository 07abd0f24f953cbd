/*
 * Turns a log entry into text in one of two forms: a console line that shows only the logger name
 * and extras from the fields, or a plain line that ends with every field as key=value. Both build
 * on storage lent through the entry. The core takes the returned string back after its write, so
 * later lines can reuse the allocation.
 */
#include "orvale/log/formatter.h"

#include <utility>

#include "log_internal.h"

namespace orvale::log {

namespace {

// Starts a line in the scratch storage the core may have lent the entry.
std::string takeBuffer(const Entry& entry) {
  std::string out;
  if (entry.Buffer != nullptr) {
    out.swap(*entry.Buffer);
    out.clear();
  }
  return out;
}

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (const char c : text) {
    // Unsigned, or UTF-8 bytes from 0x80 would compare as negative where char is signed and force
    // quotes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '=') return true;
  }
  return false;
}

}  // namespace

std::string colorfulLevel(bool color, Level level) {
  std::string text(toString(level));
  for (char& c : text) c = static_cast<char>(c - 'a' + 'A');  // level texts are lower-case letters
  if (!color) return text;
  // Graver levels have lower numbers, so those beyond error turn red too.
  if (number(level) <= number(ErrorLevel)) return "\x1b[31m" + text + "\x1b[0m";
  if (level == WarnLevel) return "\x1b[33m" + text + "\x1b[0m";
  return text;
}

std::string getExtraLoggerNameInfo(const Fields& data) {
  const auto found = data.find("extras");
  if (found == data.end()) return {};
  const std::string extras = textOf(found->second);
  // The text "a,b" becomes " [a] [b] "; an empty one still gives " [] ".
  std::string out = " [";
  for (const char c : extras) {
    if (c == ',') {
      out += "] [";
    } else {
      out += c;
    }
  }
  out += "] ";
  return out;
}

Value getFieldWithDefault(const Fields& data, std::string_view key, Value defaultValue) {
  const auto found = data.find(key);
  if (found == data.end()) return defaultValue;
  return found->second;
}

Result<std::string> ConsoleFormatter::Format(const Entry& entry) const {
  std::string out = takeBuffer(entry);
  // "%s [%s]%s %s: %s": time, name, extras, level, message.
  detail::appendLayout(out, detail::civilTime(entry.Time), "%Y-%m-%d %H:%M:%S.%4f %Z");
  out += " [";
  const auto name = entry.Data.find("logger");
  if (name == entry.Data.end()) {
    out += "unknown";
  } else {
    detail::appendValue(out, name->second);
  }
  out += ']';
  out += getExtraLoggerNameInfo(entry.Data);
  out += ' ';
  out += colorfulLevel(Color, entry.Level);
  out += ": ";
  appendShownMessage(out, entry);
  // A message that ends in its own line feed gets no second one.
  if (out.back() != '\n') out += '\n';
  return out;
}

Result<std::string> TextFormatter::Format(const Entry& entry) const {
  std::string out = takeBuffer(entry);
  detail::appendRfc3339(out, detail::civilTime(entry.Time));
  out += ' ';
  out += toString(entry.Level);
  out += ": ";
  // A finding's path is not put in front here, as the console form does; Report also passes it as
  // a field, which the loop writes.
  out += entry.Message;
  for (const auto& [key, value] : entry.Data) {
    out += ' ';
    out += key;
    out += '=';
    const std::string text = textOf(value);
    if (needsQuotes(text)) {
      detail::appendQuoted(out, text);
    } else {
      out += text;
    }
  }
  out += '\n';
  return out;
}

}  // namespace orvale::log
