// The byte-level helpers of the JSON reader and writer: byte classes, the
// SIMD loads and masks (with an AVX2 path where the processor has it), UTF-8
// sequences, escapes, the stack of open containers, and the step that every
// block-wise pass shares: which quotes of a block are real and which bytes
// lie inside strings.
#pragma once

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

/// Where the string bodies of a text stand, block by block: the quotes of a
/// block that no backslash escapes, and the bytes that lie inside strings.
/// A backslash that is not itself escaped escapes the byte after it; in a
/// well-formed text backslashes stand only inside strings.
struct StringBlocks {
  std::uint64_t inString = 0;  ///< all ones when the block before ended inside a string
  std::uint64_t carried = 0;   ///< 1 when the first byte of the next block is escaped

  /// Drops the escaped quotes from `quotes` and gives the bytes of the block
  /// inside strings: 1 on an opening quote and the body after it, 0 on a
  /// closing quote. `classify.parity` is prefixParity or a faster equal;
  /// `onBackslash(at)` sees each escaping backslash.
  template <class Classify, class OnBackslash>
  [[gnu::always_inline]] std::uint64_t inside(std::uint64_t& quotes, std::uint64_t backslash, const Classify& classify,
                                              OnBackslash onBackslash) {
    if ((backslash | carried) != 0) {
      std::uint64_t escaped = carried;
      std::uint64_t backslashes = backslash & ~carried;
      carried = 0;
      while (backslashes != 0) {
        const unsigned at = lowestBit64(backslashes);
        onBackslash(at);
        if (at == kBlock - 1) {
          carried = 1;
          break;
        }
        escaped |= std::uint64_t{2} << at;
        backslashes &= ~(std::uint64_t{3} << at);
      }
      quotes &= ~escaped;
    }
    const std::uint64_t in = classify.parity(quotes) ^ inString;
    inString = (in >> (kBlock - 1)) != 0 ? ~std::uint64_t{0} : 0;
    return in;
  }
};

}  // namespace orvale::json::detail
