// The syntax scanner shared by the reader and the writer: one iterative pass
// over a JSON text that checks every byte and hands each token to a sink.
// checkSyntax runs it with a sink that does nothing; the writer runs it over
// raw values with a sink that lays the tokens out. Also the bulk byte searches
// (16 bytes at a time where SSE2 is there) that the reader and writer share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvale/error.h"

namespace orvale::json::detail {

/// The most objects and lists that may be open at once.
inline constexpr std::size_t kMaxDepth = 10000;

inline constexpr bool isSpace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline constexpr bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

inline const char* skipSpace(const char* p, const char* end) {
  while (p != end && isSpace(byteAt(p))) ++p;
  return p;
}

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned maskOf(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
inline __m128i splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
inline unsigned lowestBit(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }
#endif

/// The first byte of [p, end) that a string body cannot simply pass over
/// while it is checked: a double quote, a backslash or a byte below 0x20.
inline const char* findStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = splat('"');
  const __m128i backslash = splat('\\');
  const __m128i control = splat(0x1F);
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    if (const unsigned mask = maskOf(hit); mask != 0) return p + lowestBit(mask);
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const unsigned char c = byteAt(p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

/// The first double quote or backslash of [p, end): the string bodies of a
/// checked text hold nothing else that matters when passing over them.
inline const char* findQuoteOrBackslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = splat('"');
  const __m128i backslash = splat('\\');
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if (const unsigned mask = maskOf(hit); mask != 0) return p + lowestBit(mask);
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const unsigned char c = byteAt(p);
    if (c == '"' || c == '\\') return p;
  }
  return end;
}

/// `p` at the opening quote of a string of a checked text: the byte after
/// its closing quote (or `end` for a text that is cut short).
inline const char* skipCheckedString(const char* p, const char* end) {
  ++p;
  for (;;) {
    p = findQuoteOrBackslash(p, end);
    if (p == end) return end;
    if (*p == '"') return p + 1;
    if (end - p <= 2) return end;
    p += 2;  // the backslash and the byte it escapes; \u digits need no care
  }
}

/// The length of the valid UTF-8 sequence that starts at `p` (1 for an
/// ASCII byte), or 0 when the byte at `p` begins none: overlong forms,
/// encoded surrogates (U+D800 to U+DFFF) and values beyond U+10FFFF are
/// not valid.
inline std::size_t utf8Length(const char* p, const char* end) {
  const unsigned char c = byteAt(p);
  if (c < 0x80) return 1;
  const auto cont = [&](std::ptrdiff_t i, unsigned char low, unsigned char high) {
    if (end - p <= i) return false;
    const unsigned char b = byteAt(p + i);
    return b >= low && b <= high;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return cont(1, low, high) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, low, high) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

/// The text of a syntax failure at byte `c`: "invalid character 'X' CONTEXT".
[[nodiscard]] std::string invalidCharacter(unsigned char c, std::string_view context);

inline constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";


/// Which kind of container is open at each depth, one bit per level.
class DepthStack {
 public:
  [[nodiscard]] bool empty() const { return depth_ == 0; }
  [[nodiscard]] bool full() const { return depth_ == kMaxDepth; }
  void push(bool object) {
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    if (object) {
      bits_[depth_ / 64] |= bit;
    } else {
      bits_[depth_ / 64] &= ~bit;
    }
    ++depth_;
  }
  void pop() { --depth_; }
  [[nodiscard]] bool objectOnTop() const {
    const std::size_t top = depth_ - 1;
    return ((bits_[top / 64] >> (top % 64)) & 1u) != 0;
  }

 private:
  std::uint64_t bits_[(kMaxDepth + 63) / 64]{};
  std::size_t depth_ = 0;
};

namespace scan_detail {

inline std::unexpected<Error> unexpectedEnd() { return fail(std::string(kUnexpectedEnd)); }

[[gnu::cold, gnu::noinline]] inline std::unexpected<Error> invalid(const char* p, std::string_view context) {
  return fail(invalidCharacter(byteAt(p), context));
}

}  // namespace scan_detail

/// Checks the escape whose backslash is at `p`. Gives the byte after it; or
/// the offending byte with `context` set; or nullptr when the text ends first.
inline const char* checkEscape(const char* p, const char* end, const char*& context) {
  if (++p == end) return nullptr;
  switch (*p) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return p + 1;
    case 'u':
      for (int i = 0; i < 4; ++i) {
        if (++p == end) return nullptr;
        if (!isHex(byteAt(p))) {
          context = "in \\u hexadecimal character escape";
          return p;
        }
      }
      return p + 1;
    default:
      context = "in string escape code";
      return p;
  }
}

/// Checks a string from its opening quote at `p`. Gives its closing quote;
/// or the offending byte with `context` set; or nullptr when the text ends
/// first.
inline const char* checkString(const char* p, const char* end, const char*& context) {
  ++p;
  for (;;) {
    p = findStringStop(p, end);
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
  void open(char) {}
  void close(char) {}
  void comma() {}
  void colon() {}
  /// A string from its opening quote: checked (and, for other sinks, taken)
  /// as by checkString.
  const char* string(const char* p, const char* end, const char*& context) { return checkString(p, end, context); }
  /// A number or a literal word.
  void scalar(const char*, const char*) {}
};

/// Checks that `text` is exactly one JSON value with optional whitespace
/// around it, stopping at the first byte that cannot continue a well-formed
/// text, and hands each token to `sink` as it is met. No recursion: the open
/// containers are bits in a fixed stack of kMaxDepth levels.
template <class Sink>
[[nodiscard]] Result<> scanText(std::string_view text, Sink& sink) {
  using scan_detail::invalid;
  using scan_detail::unexpectedEnd;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* start = nullptr;
  const char* context = nullptr;
  DepthStack stack;

value:
  p = skipSpace(p, end);
  if (p == end) return unexpectedEnd();
  switch (*p) {
    case '{':
      if (stack.full()) return invalid(p, "exceeded max depth");
      stack.push(true);
      sink.open('{');
      p = skipSpace(p + 1, end);
      if (p == end) return unexpectedEnd();
      if (*p == '}') {
        stack.pop();
        sink.close('}');
        ++p;
        goto afterValue;
      }
      if (*p == '"') goto key;
      return invalid(p, "looking for beginning of object key string");
    case '[':
      if (stack.full()) return invalid(p, "exceeded max depth");
      stack.push(false);
      sink.open('[');
      p = skipSpace(p + 1, end);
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
      if (*p == '0') {
        ++p;
      } else {
        do ++p;
        while (p != end && isDigit(byteAt(p)));
      }
      if (p != end && *p == '.') {
        if (++p == end) return unexpectedEnd();
        if (!isDigit(byteAt(p))) return invalid(p, "after decimal point in numeric literal");
        do ++p;
        while (p != end && isDigit(byteAt(p)));
      }
      if (p != end && (*p == 'e' || *p == 'E')) {
        if (++p == end) return unexpectedEnd();
        if (*p == '+' || *p == '-') {
          if (++p == end) return unexpectedEnd();
        }
        if (!isDigit(byteAt(p))) return invalid(p, "in exponent of numeric literal");
        do ++p;
        while (p != end && isDigit(byteAt(p)));
      }
      sink.scalar(start, p);
      goto afterValue;
    case 't':
      start = p++;
      if (p == end) return unexpectedEnd();
      if (*p != 'r') return invalid(p, "in literal true (expecting 'r')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'u') return invalid(p, "in literal true (expecting 'u')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'e') return invalid(p, "in literal true (expecting 'e')");
      sink.scalar(start, ++p);
      goto afterValue;
    case 'f':
      start = p++;
      if (p == end) return unexpectedEnd();
      if (*p != 'a') return invalid(p, "in literal false (expecting 'a')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'l') return invalid(p, "in literal false (expecting 'l')");
      if (++p == end) return unexpectedEnd();
      if (*p != 's') return invalid(p, "in literal false (expecting 's')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'e') return invalid(p, "in literal false (expecting 'e')");
      sink.scalar(start, ++p);
      goto afterValue;
    case 'n':
      start = p++;
      if (p == end) return unexpectedEnd();
      if (*p != 'u') return invalid(p, "in literal null (expecting 'u')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'l') return invalid(p, "in literal null (expecting 'l')");
      if (++p == end) return unexpectedEnd();
      if (*p != 'l') return invalid(p, "in literal null (expecting 'l')");
      sink.scalar(start, ++p);
      goto afterValue;
    default:
      return invalid(p, "looking for beginning of value");
  }

key:
  context = nullptr;
  p = sink.string(p, end, context);
  if (p == nullptr) return unexpectedEnd();
  if (context != nullptr) return invalid(p, context);
  ++p;
  p = skipSpace(p, end);
  if (p == end) return unexpectedEnd();
  if (*p != ':') return invalid(p, "after object key");
  sink.colon();
  ++p;
  goto value;

string:
  context = nullptr;
  p = sink.string(p, end, context);
  if (p == nullptr) return unexpectedEnd();
  if (context != nullptr) return invalid(p, context);
  ++p;
  goto afterValue;

afterValue:
  p = skipSpace(p, end);
  if (stack.empty()) {
    if (p == end) return {};
    return invalid(p, "after top-level value");
  }
  if (p == end) return unexpectedEnd();
  if (stack.objectOnTop()) {
    if (*p == ',') {
      sink.comma();
      p = skipSpace(p + 1, end);
      if (p == end) return unexpectedEnd();
      if (*p == '"') goto key;
      return invalid(p, "looking for beginning of object key string");
    }
    if (*p == '}') {
      stack.pop();
      sink.close('}');
      ++p;
      goto afterValue;
    }
    return invalid(p, "after object key:value pair");
  }
  if (*p == ',') {
    sink.comma();
    ++p;
    goto value;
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
