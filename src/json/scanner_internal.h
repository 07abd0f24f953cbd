// The exact syntax scanner, shared by the reader and the writer: one
// iterative pass over a JSON text that checks every byte and hands each
// token to a sink, stopping at the first fault with its exact text.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "classify_internal.h"
#include "orvale/error.h"

namespace orvale::json::detail {

namespace scan_detail {

inline std::unexpected<Error> unexpectedEnd() { return fail(std::string(kUnexpectedEnd)); }

[[gnu::cold, gnu::noinline]] inline std::unexpected<Error> invalid(const char* p, std::string_view context) {
  return fail(invalidCharacter(byteAt(p), context));
}

}  // namespace scan_detail

/// Checks a string from its opening quote at `p`. Gives its closing quote;
/// or the offending byte with `context` set; or nullptr when the text ends
/// first.
template <class Cursor>
inline const char* checkString(Cursor& cursor, const char* p, const char*& context) {
  const char* const end = cursor.end();
  ++p;
  for (;;) {
    p = cursor.findStop(p);
    if (p == end) return nullptr;
    if (*p == '"') return p;
    if (*p != '\\') {
      context = "in string literal";
      return p;
    }
    p = checkEscape(p, end, context);
    if (p == nullptr || context != nullptr) return p;
  }
}

/// Receives nothing: the scanner then only checks.
struct CheckOnly {
  static constexpr bool kHtml = false;
  void open(char) {}
  void close(char) {}
  void comma() {}
  void colon() {}
  /// A string from its opening quote: checked (and, for other sinks, taken)
  /// as by checkString.
  const char* string(ScanCursor<kHtml>& cursor, const char* p, const char*& context) {
    return checkString(cursor, p, context);
  }
  /// A number or a literal word.
  void scalar(const char*, const char*) {}
};

/// The four bytes at `p` are `word` (the caller made sure they are there).
inline bool startsWith4(const char* p, const char* word) { return std::memcmp(p, word, 4) == 0; }

/// Checks that `text` is exactly one JSON value with optional whitespace
/// around it, stopping at the first byte that cannot continue a well-formed
/// text, and hands each token to `sink` as it is met. No recursion: the open
/// containers are bits in a fixed stack of kMaxDepth levels. Runs of
/// whitespace, digits and string bytes are passed over a block at a time.
template <class Sink>
[[nodiscard]] Result<> scanText(std::string_view text, Sink& sink) {
  using scan_detail::invalid;
  using scan_detail::unexpectedEnd;
  const char* p = text.data();
  const char* const end = p + text.size();
  ScanCursor<Sink::kHtml> cursor(p, end);
  const char* start = nullptr;
  const char* context = nullptr;
  DepthStack stack;

value:
  p = cursor.skipSpace(p);
  if (p == end) return unexpectedEnd();
  switch (*p) {
    case '{':
      if (stack.full()) return invalid(p, "exceeded max depth");
      stack.push(true);
      sink.open('{');
      p = cursor.skipSpace(p + 1);
      if (p == end) return unexpectedEnd();
      if (*p == '"') goto key;
      if (*p == '}') {
        stack.pop();
        sink.close('}');
        ++p;
        goto afterValue;
      }
      return invalid(p, "looking for beginning of object key string");
    case '[':
      if (stack.full()) return invalid(p, "exceeded max depth");
      stack.push(false);
      sink.open('[');
      p = cursor.skipSpace(p + 1);
      if (p == end) return unexpectedEnd();
      if (*p == ']') {
        stack.pop();
        sink.close(']');
        ++p;
        goto afterValue;
      }
      goto value;
    case '"':
      goto string;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      start = p;
      if (*p == '-') {
        if (++p == end) return unexpectedEnd();
        if (!isDigit(byteAt(p))) return invalid(p, "in numeric literal");
      }
      p = *p == '0' ? p + 1 : cursor.skipDigits(p + 1);
      if (p != end && *p == '.') {
        if (++p == end) return unexpectedEnd();
        if (!isDigit(byteAt(p))) return invalid(p, "after decimal point in numeric literal");
        p = cursor.skipDigits(p + 1);
      }
      if (p != end && (*p == 'e' || *p == 'E')) {
        if (++p == end) return unexpectedEnd();
        if (*p == '+' || *p == '-') {
          if (++p == end) return unexpectedEnd();
        }
        if (!isDigit(byteAt(p))) return invalid(p, "in exponent of numeric literal");
        p = cursor.skipDigits(p + 1);
      }
      sink.scalar(start, p);
      goto afterValue;
    case 't':
      start = p;
      if (end - p >= 4 && startsWith4(p, "true")) {
        p += 4;
        sink.scalar(start, p);
        goto afterValue;
      }
      if (++p == end) return unexpectedEnd();
      if (*p != 'r') return invalid(p, "in literal true (expecting 'r')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'u') return invalid(p, "in literal true (expecting 'u')");
      if (++p == end) return unexpectedEnd();
      return invalid(p, "in literal true (expecting 'e')");
    case 'f':
      start = p;
      if (end - p >= 5 && startsWith4(p + 1, "alse")) {
        p += 5;
        sink.scalar(start, p);
        goto afterValue;
      }
      if (++p == end) return unexpectedEnd();
      if (*p != 'a') return invalid(p, "in literal false (expecting 'a')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'l') return invalid(p, "in literal false (expecting 'l')");
      if (++p == end) return unexpectedEnd();
      if (*p != 's') return invalid(p, "in literal false (expecting 's')");
      if (++p == end) return unexpectedEnd();
      return invalid(p, "in literal false (expecting 'e')");
    case 'n':
      start = p;
      if (end - p >= 4 && startsWith4(p, "null")) {
        p += 4;
        sink.scalar(start, p);
        goto afterValue;
      }
      if (++p == end) return unexpectedEnd();
      if (*p != 'u') return invalid(p, "in literal null (expecting 'u')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'l') return invalid(p, "in literal null (expecting 'l')");
      if (++p == end) return unexpectedEnd();
      return invalid(p, "in literal null (expecting 'l')");
    default:
      return invalid(p, "looking for beginning of value");
  }

key:
  context = nullptr;
  p = sink.string(cursor, p, context);
  if (p == nullptr) return unexpectedEnd();
  if (context != nullptr) return invalid(p, context);
  p = cursor.skipSpace(p + 1);
  if (p == end) return unexpectedEnd();
  if (*p != ':') return invalid(p, "after object key");
  sink.colon();
  ++p;
  goto value;

string:
  context = nullptr;
  p = sink.string(cursor, p, context);
  if (p == nullptr) return unexpectedEnd();
  if (context != nullptr) return invalid(p, context);
  ++p;
  goto afterValue;

afterValue:
  p = cursor.skipSpace(p);
  if (stack.empty()) {
    if (p == end) return {};
    return invalid(p, "after top-level value");
  }
  if (p == end) return unexpectedEnd();
  if (*p == ',') {
    sink.comma();
    p = cursor.skipSpace(p + 1);
    if (!stack.objectOnTop()) goto value;
    if (p == end) return unexpectedEnd();
    if (*p == '"') goto key;
    return invalid(p, "looking for beginning of object key string");
  }
  if (stack.objectOnTop()) {
    if (*p == '}') {
      stack.pop();
      sink.close('}');
      ++p;
      goto afterValue;
    }
    return invalid(p, "after object key:value pair");
  }
  if (*p == ']') {
    stack.pop();
    sink.close(']');
    ++p;
    goto afterValue;
  }
  return invalid(p, "after array element");
}

}  // namespace orvale::json::detail
