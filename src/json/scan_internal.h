// The syntax scanner shared by the reader and the writer: one iterative pass
// over a JSON text that checks every byte and hands each token to a sink,
// stopping at the first fault with its exact text. Beside it the bulk walk:
// the text cut into tokens 64 bytes at a time by bit masks of byte classes,
// then walked by the grammar; faster on well-formed texts, it leaves every
// doubt to the scanner. checkSyntax and the writer's passes over raw values
// use both; the decoder's bulk steps over checked texts are here too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Where the compiler can build AVX2 code for chosen functions, the hottest
// loops have a second version that runs when the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORVALE_JSON_NO_AVX2)
#define ORVALE_JSON_AVX2 1
#include <immintrin.h>
#else
#define ORVALE_JSON_AVX2 0
#endif

#include "orvale/error.h"

namespace orvale::json::detail {

/// The most objects and lists that may be open at once.
inline constexpr std::size_t kMaxDepth = 10000;

inline constexpr bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline constexpr bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned maskOf(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
inline __m128i splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
inline unsigned lowestBit(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }
#endif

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

/// Set (by tests) to run the portable code even where the processor has
/// AVX2.
inline bool& portableOnly() {
  static bool only = false;
  return only;
}

#if ORVALE_JSON_AVX2
/// The processor runs AVX2, BMI1, BMI2, POPCNT and PCLMUL code (and the
/// system keeps the wide registers), and the portable code is not asked for.
inline bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
  }();
  return has && !portableOnly();
}
#endif

/// Bytes are classified 64 at a time, one bit per byte.
inline constexpr std::size_t kBlock = 64;

inline unsigned lowestBit64(std::uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)); }

/// The classes of one block that the scanner steps by.
struct ScanMasks {
  std::uint64_t space = 0;  ///< ' ', '\t', '\n', '\r'
  std::uint64_t stop = 0;   ///< what a string body cannot pass over: '"', '\\', below 0x20 (and Html's bytes)
  std::uint64_t digit = 0;  ///< '0' to '9'
};

/// The masks of the 64 bytes at `p`. With `Html`, "<", ">", "&" and 0xE2
/// (which may begin U+2028 or U+2029) stop a string body too.
template <bool Html>
inline ScanMasks classifyBlock(const char* p) {
  ScanMasks m;
#if defined(__SSE2__)
  const __m128i control = splat(0x1F);
  const __m128i nine = splat(9);
  for (unsigned i = 0; i < kBlock / 16; ++i) {
    const __m128i v = load16(p + std::size_t{16} * i);
    const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, splat(' ')), _mm_cmpeq_epi8(v, splat('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, splat('\r')), _mm_cmpeq_epi8(v, splat('\t'))));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v),
                                _mm_or_si128(_mm_cmpeq_epi8(v, splat('"')), _mm_cmpeq_epi8(v, splat('\\'))));
    if constexpr (Html) {
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, splat('<')), _mm_cmpeq_epi8(v, splat('>'))));
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, splat('&')), _mm_cmpeq_epi8(v, splat(0xE2))));
    }
    const __m128i fromZero = _mm_sub_epi8(v, splat('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, nine), fromZero);
    const unsigned shift = 16 * i;
    m.space |= std::uint64_t{maskOf(space)} << shift;
    m.stop |= std::uint64_t{maskOf(stop)} << shift;
    m.digit |= std::uint64_t{maskOf(digit)} << shift;
  }
#else
  for (unsigned i = 0; i < kBlock; ++i) {
    const unsigned char c = byteAt(p + i);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (isSpace(c)) m.space |= bit;
    if (c < 0x20 || c == '"' || c == '\\' || (Html && (c == '<' || c == '>' || c == '&' || c == 0xE2))) m.stop |= bit;
    if (isDigit(c)) m.digit |= bit;
  }
#endif
  return m;
}

/// Steps over runs of one class of bytes in a text, a block of masks at a
/// time. The bytes past the end count as neither space nor digit and as a
/// stop, so every search ends at the end of the text at the latest; the
/// last, short block is classified from a copy and nothing past the end is
/// ever read. Positions only ever move forward.
template <bool Html>
class ScanCursor {
 public:
  ScanCursor(const char* begin, const char* end) : begin_(begin), end_(end) { reload(begin); }

  [[nodiscard]] const char* end() const { return end_; }

  /// The first byte at or after `p` that is not whitespace.
  const char* skipSpace(const char* p) {
    for (;;) {
      const unsigned at = offset(p);  // may move to the next block
      if (const std::uint64_t rest = ~masks_.space >> at; rest != 0) return p + lowestBit64(rest);
      p = base_ + kBlock;
    }
  }
  /// The first byte at or after `p` that is not a digit.
  const char* skipDigits(const char* p) {
    for (;;) {
      const unsigned at = offset(p);  // may move to the next block
      if (const std::uint64_t rest = ~masks_.digit >> at; rest != 0) return p + lowestBit64(rest);
      p = base_ + kBlock;
    }
  }
  /// The first stop at or after `p` (see ScanMasks::stop), or the end.
  const char* findStop(const char* p) {
    for (;;) {
      const unsigned at = offset(p);  // may move to the next block
      if (const std::uint64_t rest = masks_.stop >> at; rest != 0) return p + lowestBit64(rest);
      p = base_ + kBlock;
    }
  }

 private:
  unsigned offset(const char* p) {
    auto at = static_cast<std::size_t>(p - base_);
    if (at >= kBlock) {
      reload(p);
      at = static_cast<std::size_t>(p - base_);
    }
    return static_cast<unsigned>(at);
  }

  [[gnu::noinline]] void reload(const char* p) {
    base_ = begin_ + (static_cast<std::size_t>(p - begin_) & ~(kBlock - 1));
    const auto left = static_cast<std::size_t>(end_ - base_);
    if (left >= kBlock) {
      masks_ = classifyBlock<Html>(base_);
      return;
    }
    char tail[kBlock] = {};
    if (left != 0) std::memcpy(tail, base_, left);
    masks_ = classifyBlock<Html>(tail);
    const std::uint64_t valid = (std::uint64_t{1} << left) - 1;
    masks_.space &= valid;
    masks_.digit &= valid;
    masks_.stop |= ~valid;
  }

  const char* begin_;
  const char* end_;
  const char* base_ = nullptr;
  ScanMasks masks_;
};

/// Which kind of container is open at each depth, one bit per level; the
/// kind on top is also kept apart. A level's bit is written when it is
/// pushed, before it is ever read, so the bits start unset: a walk over a
/// short text does not clear all of them.
class DepthStack {
 public:
  [[nodiscard]] bool empty() const { return depth_ == 0; }
  [[nodiscard]] bool full() const { return depth_ == kMaxDepth; }
  void push(bool object) {
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    std::uint64_t& word = bits_[depth_ / 64];
    word = object ? (word | bit) : (word & ~bit);
    objectOnTop_ = object;
    ++depth_;
  }
  void pop() {
    --depth_;
    if (depth_ != 0) {
      const std::size_t top = depth_ - 1;
      objectOnTop_ = ((bits_[top / 64] >> (top % 64)) & 1u) != 0;
    }
  }
  [[nodiscard]] bool objectOnTop() const { return objectOnTop_; }

 private:
  std::uint64_t bits_[(kMaxDepth + 63) / 64];
  std::size_t depth_ = 0;
  bool objectOnTop_ = false;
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
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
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

// ---------------------------------------------------------------------------
// The bulk walk: a faster way to the same verdict on well-formed texts. The
// text is first cut into tokens 64 bytes at a time (bit masks of the byte
// classes, the running parity of quotes for the string bodies), then the
// tokens are walked by the grammar. It answers only "well-formed for sure";
// on any doubt the scanner above runs and gives the exact failure.

/// Each bit set when an odd number of bits at or below it are set in `bits`.
inline std::uint64_t prefixParity(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

/// The classes of one block that the bulk walk needs.
struct BulkMasks {
  std::uint64_t space = 0;       ///< ' ', '\t', '\n', '\r'
  std::uint64_t structural = 0;  ///< '{', '}', '[', ']', ',', ':' (and a few control bytes, refused later)
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t control = 0;  ///< below 0x20
  std::uint64_t html = 0;     ///< with Html: '<', '>', '&', 0xE2
};

/// The portable classification: 16 bytes at a time where SSE2 is there.
template <bool Html>
struct ClassifyBase {
  BulkMasks operator()(const char* p) const {
    BulkMasks m;
#if defined(__SSE2__)
    const __m128i lower = splat(0x20);
    const __m128i controlTop = splat(0x1F);
    for (unsigned i = 0; i < kBlock / 16; ++i) {
      const __m128i v = load16(p + std::size_t{16} * i);
      const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, splat(' ')), _mm_cmpeq_epi8(v, splat('\n'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, splat('\r')), _mm_cmpeq_epi8(v, splat('\t'))));
      // '[' and ']' fold onto '{' and '}'; ',' and ':' stay as they are. The
      // control bytes that fold onto one of them are refused as tokens.
      const __m128i folded = _mm_or_si128(v, lower);
      const __m128i structural =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, splat('{')), _mm_cmpeq_epi8(folded, splat('}'))),
                       _mm_or_si128(_mm_cmpeq_epi8(folded, splat(',')), _mm_cmpeq_epi8(folded, splat(':'))));
      const unsigned shift = 16 * i;
      m.space |= std::uint64_t{maskOf(space)} << shift;
      m.structural |= std::uint64_t{maskOf(structural)} << shift;
      m.quote |= std::uint64_t{maskOf(_mm_cmpeq_epi8(v, splat('"')))} << shift;
      m.backslash |= std::uint64_t{maskOf(_mm_cmpeq_epi8(v, splat('\\')))} << shift;
      m.control |= std::uint64_t{maskOf(_mm_cmpeq_epi8(_mm_min_epu8(v, controlTop), v))} << shift;
      if constexpr (Html) {
        const __m128i html = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, splat('<')), _mm_cmpeq_epi8(v, splat('>'))),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, splat('&')), _mm_cmpeq_epi8(v, splat(0xE2))));
        m.html |= std::uint64_t{maskOf(html)} << shift;
      }
    }
#else
    for (unsigned i = 0; i < kBlock; ++i) {
      const unsigned char c = byteAt(p + i);
      const std::uint64_t bit = std::uint64_t{1} << i;
      const auto folded = static_cast<unsigned char>(c | 0x20);
      if (isSpace(c)) m.space |= bit;
      if (folded == '{' || folded == '}' || folded == ',' || folded == ':') m.structural |= bit;
      if (c == '"') m.quote |= bit;
      if (c == '\\') m.backslash |= bit;
      if (c < 0x20) m.control |= bit;
      if (Html && (c == '<' || c == '>' || c == '&' || c == 0xE2)) m.html |= bit;
    }
#endif
    return m;
  }

  static unsigned count(std::uint64_t bits) {
    unsigned n = 0;
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
  }

  static std::uint64_t parity(std::uint64_t bits) { return prefixParity(bits); }

  /// Appends the offsets of the set bits of `tokens`, `offset` added.
  static void store(std::uint64_t tokens, std::uint32_t offset, std::uint32_t* positions, std::size_t& count) {
    for (; tokens != 0; tokens &= tokens - 1) positions[count++] = offset + lowestBit64(tokens);
  }
};

#if ORVALE_JSON_AVX2
/// The same classification, 32 bytes at a time, by table lookups on the
/// low half of each byte; only called where the processor has AVX2.
template <bool Html>
struct ClassifyAvx2 {
  [[gnu::target("avx2")]] static std::uint64_t bitsOf(__m256i mask) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(mask))};
  }

  [[gnu::target("avx2")]] BulkMasks operator()(const char* p) const {
    // Looked up by the low four bits; a byte from 0x80 looks up zero.
    const __m256i spaces = _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1, ' ',
                                            -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1);
    const __m256i structurals = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, ':', '{', ',', '}', -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, ':', '{', ',', '}', -1, -1);
    const __m256i lower = _mm256_set1_epi8(0x20);
    const __m256i controlTop = _mm256_set1_epi8(0x1F);
    BulkMasks m;
    for (unsigned i = 0; i < kBlock / 32; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + std::size_t{32} * i));
      const __m256i space = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, v), v);
      const __m256i structural = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(structurals, v), _mm256_or_si256(v, lower));
      const unsigned shift = 32 * i;
      m.space |= bitsOf(space) << shift;
      m.structural |= bitsOf(structural) << shift;
      m.quote |= bitsOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))) << shift;
      m.backslash |= bitsOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))) << shift;
      m.control |= bitsOf(_mm256_cmpeq_epi8(_mm256_min_epu8(v, controlTop), v)) << shift;
      if constexpr (Html) {
        const __m256i html = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('<')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>'))),
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('&')),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE2)))));
        m.html |= bitsOf(html) << shift;
      }
    }
    return m;
  }

  [[gnu::target("popcnt")]] static unsigned count(std::uint64_t bits) {
    return static_cast<unsigned>(_mm_popcnt_u64(bits));
  }

  /// prefixParity as one carry-less product with all ones.
  [[gnu::target("pclmul")]] static std::uint64_t parity(std::uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }

  /// Appends the offsets of the set bits of `tokens`, `offset` added: 16
  /// slots are written whatever the count (those past it are overwritten
  /// later), so that the varying count costs no mispredicted branch.
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static void store(std::uint64_t tokens, std::uint32_t offset,
                                                            std::uint32_t* positions, std::size_t& count) {
    std::uint32_t* out = positions + count;
    count += static_cast<std::size_t>(_mm_popcnt_u64(tokens));
    for (unsigned i = 0; i < 8; ++i) {
      out[i] = offset + static_cast<std::uint32_t>(_tzcnt_u64(tokens));
      tokens = _blsr_u64(tokens);
    }
    if (tokens != 0) {
      for (unsigned i = 8; i < 16; ++i) {
        out[i] = offset + static_cast<std::uint32_t>(_tzcnt_u64(tokens));
        tokens = _blsr_u64(tokens);
      }
      for (out += 16; tokens != 0; tokens = _blsr_u64(tokens))
        *out++ = offset + static_cast<std::uint32_t>(_tzcnt_u64(tokens));
    }
  }
};
#endif

/// The bytes that may follow a number or a literal word directly.
inline constexpr auto kDelimiters = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view(" \t\r\n,:[]{}\"")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

/// U+2028 or U+2029 at `p`: E2 80 A8 or E2 80 A9.
inline bool isLineSeparator(const char* p, const char* end) {
  return end - p >= 3 && byteAt(p) == 0xE2 && byteAt(p + 1) == 0x80 && (byteAt(p + 2) == 0xA8 || byteAt(p + 2) == 0xA9);
}

/// What the splitter gives besides the tokens.
enum class SplitMode : unsigned char {
  plain,
  /// Counts the bytes that the writer copies as they are (all but
  /// whitespace outside strings and the structural bytes) and the bytes its
  /// string rules add ("<" becomes "\u003c", ...).
  counts,
  /// Marks the closing quotes and, inside strings, "<", ">", "&" and 0xE2
  /// as tokens too, for the writer to copy string bodies in bulk.
  marks,
};

/// Cuts a text into the positions where its tokens begin: every bracket,
/// comma and colon outside strings, every opening quote, and the first byte
/// of every other run of bytes outside strings (numbers, literal words and
/// anything else, for the walk to refuse). A batch of blocks at a time;
/// string bodies are checked on the way (no byte below 0x20, well-formed
/// escapes).
/// With `Checked` the text is known to be well-formed and string bodies are
/// not checked again.
template <SplitMode Mode, bool Checked = false>
class TokenSplitter {
  static constexpr bool kHtml = Mode != SplitMode::plain;

 public:
 public:
  static constexpr std::size_t kBatchBlocks = 64;
  /// The most tokens of one batch; a buffer for them needs kSlots more.
  static constexpr std::size_t kBatch = kBatchBlocks * kBlock;
  static constexpr std::size_t kSlots = 16;

  TokenSplitter(const char* begin, const char* end) : next_(begin), end_(end) {}

  /// Fills `positions` with the offsets from `base()` of the tokens of the
  /// next batch; false once the text is done (or a string body is faulty).
  bool fill(std::uint32_t* positions, std::size_t& count) {
#if ORVALE_JSON_AVX2
    if (hasAvx2()) return fillAvx2(positions, count);
#endif
    return fillBase(positions, count);
  }

  [[nodiscard]] const char* base() const { return base_; }
  /// The whole text was split and every string closed with good bodies.
  [[nodiscard]] bool finished() const { return good_ && next_ == end_ && inString_ == 0; }
  /// With SplitMode::counts: the bytes copied as they are, and the bytes added.
  [[nodiscard]] std::size_t copied() const { return copied_; }
  [[nodiscard]] std::size_t added() const { return added_; }

 private:
  template <class Classify>
  [[gnu::always_inline]] bool fillWith(Classify classify, std::uint32_t* positions, std::size_t& count) {
    count = 0;
    if (next_ == end_ || !good_) return false;
    base_ = next_;
    for (std::size_t block = 0; block < kBatchBlocks && next_ != end_; ++block) {
      const auto left = static_cast<std::size_t>(end_ - next_);
      BulkMasks m;
      if (left >= kBlock) {
        m = classify(next_);
      } else {
        char tail[kBlock];
        std::memset(tail, ' ', kBlock);  // whitespace holds no token
        std::memcpy(tail, next_, left);
        m = classify(tail);
      }
      const auto offset = static_cast<std::uint32_t>(next_ - base_);
      classify.store(split(classify, m, next_), offset, positions, count);
      next_ += left >= kBlock ? kBlock : left;
    }
    return good_;
  }

  [[gnu::noinline]] bool fillBase(std::uint32_t* positions, std::size_t& count) {
    return fillWith(ClassifyBase<kHtml>{}, positions, count);
  }
#if ORVALE_JSON_AVX2
  [[gnu::noinline, gnu::target("avx2,bmi,bmi2,popcnt,pclmul")]] bool fillAvx2(std::uint32_t* positions,
                                                                              std::size_t& count) {
    return fillWith(ClassifyAvx2<kHtml>{}, positions, count);
  }
#endif

  template <class Classify>
  [[gnu::always_inline]] std::uint64_t split(Classify classify, const BulkMasks& m, const char* block) {
    std::uint64_t quotes = m.quote;
    if ((m.backslash | escapedFirst_) != 0) {
      // A backslash that is not itself escaped escapes the byte after it.
      // One outside a string is a byte of a run, which the walk refuses.
      std::uint64_t escaped = escapedFirst_;
      std::uint64_t backslashes = m.backslash & ~escapedFirst_;
      escapedFirst_ = 0;
      while (backslashes != 0) {
        const unsigned at = lowestBit64(backslashes);
        if (!Checked && !goodEscape(block + at)) good_ = false;
        if (at == kBlock - 1) {
          escapedFirst_ = 1;
          break;
        }
        escaped |= std::uint64_t{2} << at;
        backslashes &= ~(std::uint64_t{3} << at);
      }
      quotes &= ~escaped;
    }
    // 1 on an opening quote and the body after it, 0 on a closing quote.
    const std::uint64_t inside = classify.parity(quotes) ^ inString_;
    inString_ = (inside >> (kBlock - 1)) != 0 ? ~std::uint64_t{0} : 0;
    if (!Checked && (m.control & inside) != 0) good_ = false;
    const std::uint64_t outside = ~inside & ~quotes;               // neither a body nor a closing quote
    const std::uint64_t run = outside & ~m.space & ~m.structural;  // bytes of runs outside strings
    const std::uint64_t runStarts = run & ~((run << 1) | runCarry_);
    runCarry_ = run >> (kBlock - 1);
    if constexpr (Mode == SplitMode::counts) {
      // The tail block's padding is whitespace: outside a string it is not
      // counted, inside one the walk refuses the text anyway.
      copied_ += classify.count(inside | (quotes & ~inside) | run);
      std::uint64_t html = m.html & inside;
      for (; html != 0; html &= html - 1) {
        const char* at = block + lowestBit64(html);
        if (*at != static_cast<char>(0xE2)) {
          added_ += 5;  // "<" as "\u003c"
        } else if (isLineSeparator(at, end_)) {
          added_ += 3;  // three bytes as "\u2028"
        }
      }
    }
    std::uint64_t tokens = (m.structural & outside) | (quotes & inside) | runStarts;
    if constexpr (Mode == SplitMode::marks) tokens |= (quotes & ~inside) | (m.html & inside);
    return tokens;
  }

  /// The escape whose backslash is at `p` is well-formed.
  bool goodEscape(const char* p) const {
    const char* context = nullptr;
    const char* after = checkEscape(p, end_, context);
    return after != nullptr && context == nullptr;
  }

  const char* next_;
  const char* end_;
  const char* base_ = nullptr;
  std::uint64_t inString_ = 0;
  std::uint64_t escapedFirst_ = 0;
  std::uint64_t runCarry_ = 0;
  std::size_t copied_ = 0;
  std::size_t added_ = 0;
  bool good_ = true;
};

/// `p` at a number: the byte after it, or nullptr when it is malformed or
/// runs on into bytes that cannot follow it.
inline const char* passNumber(const char* p, const char* end) {
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (isDigit(byteAt(p))) {
    do ++p;
    while (p != end && isDigit(byteAt(p)));
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    if (++p == end || !isDigit(byteAt(p))) return nullptr;
    do ++p;
    while (p != end && isDigit(byteAt(p)));
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    if (++p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(byteAt(p))) return nullptr;
    do ++p;
    while (p != end && isDigit(byteAt(p)));
  }
  if (p != end && !kDelimiters[byteAt(p)]) return nullptr;
  return p;
}

#if defined(__SSE2__)
/// The digits among the 16 bytes at `p`, one bit per byte.
inline std::uint64_t digitMask16(const char* p) {
  const __m128i fromZero = _mm_sub_epi8(load16(p), splat('0'));
  return maskOf(_mm_cmpeq_epi8(_mm_min_epu8(fromZero, splat(9)), fromZero));
}

/// passNumber where 36 bytes from `p` may be read: the runs of digits are
/// measured on a mask of them and the bytes between the runs are looked up
/// directly, so that the varying shapes of numbers cost no mispredicted
/// branches. A number of 31 bytes or more is left to passNumber.
[[gnu::always_inline]] inline const char* passNumberBulk(const char* p, const char* end) {
  struct Shape {
    unsigned end;  // the end of the last run of digits taken
    bool good;
  };
  // The shape read with the digits of `mask` (the bytes past it count as
  // other bytes): no index looked at is more than three past the mask.
  const auto shape = [p](std::uint64_t mask) {
    const auto nonDigitFrom = [mask](unsigned at) { return at + lowestBit64(~mask >> at); };
    const unsigned intStart = *p == '-' ? 1 : 0;
    const unsigned intEnd = nonDigitFrom(intStart);
    bool good = intEnd > intStart && (p[intStart] != '0' || intEnd == intStart + 1);
    const unsigned point = p[intEnd] == '.' ? 1 : 0;
    const unsigned fractionStart = intEnd + point;
    const unsigned fractionEnd = nonDigitFrom(fractionStart);
    good &= point == 0 || fractionEnd > fractionStart;
    const unsigned exponent = (p[fractionEnd] | 0x20) == 'e' ? 1 : 0;
    const char next = p[fractionEnd + 1];
    const unsigned sign = exponent & (next == '+' || next == '-' ? 1 : 0);
    const unsigned powerStart = fractionEnd + exponent + sign;
    const unsigned powerEnd = nonDigitFrom(powerStart);
    good &= exponent == 0 || powerEnd > powerStart;
    return Shape{powerEnd, good};
  };
  std::uint64_t digits = digitMask16(p);
  Shape found = shape(digits);
  // A run of digits cut by the end of the mask ends at 16 or later.
  if (found.end >= 15) {
    digits |= digitMask16(p + 16) << 16;
    found = shape(digits);
    if (found.end >= 31) return passNumber(p, end);
  }
  return found.good && kDelimiters[byteAt(p + found.end)] ? p + found.end : nullptr;
}
#endif

/// `p` at a number of a checked text: the byte after it.
inline const char* numberEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const __m128i fromZero = _mm_sub_epi8(v, splat('0'));
    __m128i number = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, splat(9)), fromZero);
    number = _mm_or_si128(
        number, _mm_or_si128(_mm_cmpeq_epi8(v, splat('.')), _mm_cmpeq_epi8(_mm_or_si128(v, splat(0x20)), splat('e'))));
    number = _mm_or_si128(number, _mm_or_si128(_mm_cmpeq_epi8(v, splat('-')), _mm_cmpeq_epi8(v, splat('+'))));
    if (const unsigned other = ~maskOf(number) & 0xFFFFu; other != 0) return p + lowestBit(other);
    p += 16;
  }
#endif
  while (p != end && !kDelimiters[byteAt(p)]) ++p;
  return p;
}

/// `p` at a literal word's first byte: whether the whole word stands there,
/// followed by the end or a byte that may follow it.
template <std::size_t N>
inline bool passWord(const char* p, const char* end, const char (&word)[N]) {
  constexpr std::size_t length = N - 1;
  if (static_cast<std::size_t>(end - p) < length || std::memcmp(p, word, length) != 0) return false;
  p += length;
  return p == end || kDelimiters[byteAt(p)];
}

/// Takes nothing from the bulk walk.
struct NoLayout {
  static constexpr SplitMode kSplit = SplitMode::plain;
  static constexpr bool kChecked = false;
  void open(char) {}
  void close(char) {}
  void comma() {}
  void colon() {}
  void string(const char*) {}
  void stringMark(const char*) {}
  void stringEnd(const char*) {}
  void scalar(const char*, const char*) {}
  void bulk(std::size_t, std::size_t) {}
};

/// The bulk walk over `text`: true only when it is well-formed, each token
/// having been handed to `layout` as it is met (open, close, comma, colon;
/// string with its opening quote, for a key too, then with
/// SplitMode::marks stringMark for each marked byte of its body and
/// stringEnd with its closing quote; scalar with the bytes of a number or a
/// word), and at the end bulk with the bytes that the splitter counted. A
/// layout with kChecked set takes a text known to be well-formed: the walk
/// then only measures numbers, words and string bodies, and checks them no
/// more (it still never reads outside the text). False says nothing more: the scanner finds the fault. A layout
/// may have taken some tokens before a false.
template <class Layout>
[[nodiscard, gnu::always_inline]] inline bool bulkWalkWith(std::string_view text, Layout& layout) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  using Splitter = TokenSplitter<Layout::kSplit, Layout::kChecked>;
  Splitter splitter(begin, end);
  std::uint32_t positions[Splitter::kBatch + Splitter::kSlots];
  std::size_t count = 0;
  std::size_t at = 0;
  const char* p = nullptr;
  DepthStack stack;
  // The next token into `p`; false after the last one.
  const auto next = [&]() -> bool {
    if (at == count) [[unlikely]] {
      at = 0;
      do {
        if (!splitter.fill(positions, count)) return false;
      } while (count == 0);
    }
    p = splitter.base() + positions[at++];
    return true;
  };
  // At an opening quote: the string to `layout`, through its closing quote
  // where the splitter marks it.
  const auto string = [&]() __attribute__((always_inline))->bool {
    layout.string(p);
    if constexpr (Layout::kSplit == SplitMode::marks) {
      for (;;) {
        if (!next()) return false;
        if (*p == '"') break;
        layout.stringMark(p);
      }
      layout.stringEnd(p);
    }
    return true;
  };

value:
  if (!next()) return false;
valueHere:
  switch (*p) {
    case '{':
      if (stack.full()) return false;
      stack.push(true);
      layout.open('{');
      if (!next()) return false;
      if (*p == '"') goto key;
      if (*p != '}') return false;
      stack.pop();
      layout.close('}');
      goto afterValue;
    case '[':
      if (stack.full()) return false;
      stack.push(false);
      layout.open('[');
      if (!next()) return false;
      if (*p != ']') goto valueHere;
      stack.pop();
      layout.close(']');
      goto afterValue;
    case '"':
      if (!string()) return false;
      goto afterValue;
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
    case '9': {
      if constexpr (Layout::kChecked) {
        layout.scalar(p, numberEnd(p, end));
        goto afterValue;
      }
#if defined(__SSE2__)
      const char* after = end - p >= 36 ? passNumberBulk(p, end) : passNumber(p, end);
#else
      const char* after = passNumber(p, end);
#endif
      if (after == nullptr) return false;
      layout.scalar(p, after);
      goto afterValue;
    }
    case 't':
      if (!Layout::kChecked && !passWord(p, end, "true")) return false;
      layout.scalar(p, p + std::min<std::ptrdiff_t>(4, end - p));
      goto afterValue;
    case 'f':
      if (!Layout::kChecked && !passWord(p, end, "false")) return false;
      layout.scalar(p, p + std::min<std::ptrdiff_t>(5, end - p));
      goto afterValue;
    case 'n':
      if (!Layout::kChecked && !passWord(p, end, "null")) return false;
      layout.scalar(p, p + std::min<std::ptrdiff_t>(4, end - p));
      goto afterValue;
    default:
      return false;
  }

key:  // at the opening quote of a key
  if (!string()) return false;
  if (!next() || *p != ':') return false;
  layout.colon();
  goto value;

afterValue:
  if (!next()) {
    if (!stack.empty() || !splitter.finished()) return false;
    layout.bulk(splitter.copied(), splitter.added());
    return true;
  }
  if (stack.empty()) return false;
  if (*p == ',') {
    layout.comma();
    if (!stack.objectOnTop()) goto value;
    if (!next() || *p != '"') return false;
    goto key;
  }
  if (*p != (stack.objectOnTop() ? '}' : ']')) return false;
  stack.pop();
  layout.close(*p);
  goto afterValue;
}

template <class Layout>
[[nodiscard]] bool bulkWalk(std::string_view text, Layout& layout) {
  // The walk works on a copy of the layout, a local that nothing else can
  // reach: its state may stay in registers while bytes are written.
  Layout local = layout;
  const bool good = bulkWalkWith(text, local);
  layout = local;
  return good;
}

}  // namespace orvale::json::detail
