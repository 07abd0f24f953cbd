// The classifiers: bit masks of byte classes, 64 bytes at a time, and the
// passes that step by them: the scanner's cursor over runs of one class, the
// classes the bulk walk splits tokens by, and the skipper that passes over a
// container of a checked text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes_internal.h"

namespace orvale::json::detail {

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

/// Where the pass over a container stands between two bytes.
struct SkipState {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;  // the byte before was a backslash inside a string
};

/// One byte of a container being passed over; true when it closes the
/// container.
inline bool skipByte(SkipState& s, char c) {
  if (s.inString) {
    if (s.escaped) {
      s.escaped = false;
    } else if (c == '\\') {
      s.escaped = true;
    } else if (c == '"') {
      s.inString = false;
    }
    return false;
  }
  if (c == '"') {
    s.inString = true;
  } else if (c == '{' || c == '[') {
    ++s.depth;
  } else if (c == '}' || c == ']') {
    return --s.depth == 0;
  }
  return false;
}

/// The bytes of a block that matter when passing over a checked text.
struct SkipMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t open = 0;   // '{' or '['
  std::uint64_t close = 0;  // '}' or ']'
};

/// The portable classification, 16 bytes at a time where SSE2 is there.
struct SkipBase {
  SkipMasks operator()(const char* p) const {
    SkipMasks m;
#if defined(__SSE2__)
    const __m128i lower = splat(0x20);
    for (unsigned i = 0; i < kBlock / 16; ++i) {
      const __m128i v = load16(p + std::size_t{16} * i);
      const __m128i folded = _mm_or_si128(v, lower);  // '[' | 0x20 is '{', ']' | 0x20 is '}'
      const unsigned shift = 16 * i;
      m.quote |= std::uint64_t{maskOf(_mm_cmpeq_epi8(v, splat('"')))} << shift;
      m.backslash |= std::uint64_t{maskOf(_mm_cmpeq_epi8(v, splat('\\')))} << shift;
      m.open |= std::uint64_t{maskOf(_mm_cmpeq_epi8(folded, splat('{')))} << shift;
      m.close |= std::uint64_t{maskOf(_mm_cmpeq_epi8(folded, splat('}')))} << shift;
    }
#else
    for (unsigned i = 0; i < kBlock; ++i) {
      const char c = p[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (c == '"') m.quote |= bit;
      if (c == '\\') m.backslash |= bit;
      if (c == '{' || c == '[') m.open |= bit;
      if (c == '}' || c == ']') m.close |= bit;
    }
#endif
    return m;
  }

  static unsigned count(std::uint64_t bits) { return static_cast<unsigned>(__builtin_popcountll(bits)); }
  static std::uint64_t parity(std::uint64_t bits) { return prefixParity(bits); }
};

#if ORVALE_JSON_AVX2
/// The same, 32 bytes at a time; only called where the processor has AVX2.
struct SkipAvx2 {
  [[gnu::target("avx2")]] static std::uint64_t bitsOf(__m256i mask) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(mask))};
  }

  [[gnu::target("avx2")]] SkipMasks operator()(const char* p) const {
    SkipMasks m;
    for (unsigned i = 0; i < kBlock / 32; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + std::size_t{32} * i));
      const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
      const unsigned shift = 32 * i;
      m.quote |= bitsOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))) << shift;
      m.backslash |= bitsOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))) << shift;
      m.open |= bitsOf(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{'))) << shift;
      m.close |= bitsOf(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))) << shift;
    }
    return m;
  }

  [[gnu::target("popcnt")]] static unsigned count(std::uint64_t bits) {
    return static_cast<unsigned>(_mm_popcnt_u64(bits));
  }
  [[gnu::target("pclmul")]] static std::uint64_t parity(std::uint64_t bits) {
    return ClassifyAvx2<false>::parity(bits);
  }
};
#endif

/// Passes over an object or list of a checked text, `p` at its opening
/// bracket: counts brackets outside strings, 64 bytes at a time. In a
/// checked text a backslash stands inside a string and hides the byte after
/// it; the running parity of the other quotes marks the bytes inside
/// strings. A block whose closing brackets cannot bring the depth to zero
/// is taken whole; only the others are walked bracket by bracket.
template <class Classify>
[[gnu::always_inline]] inline const char* skipContainerWith(Classify classify, const char* p, const char* end) {
  std::size_t depth = 0;
  StringBlocks strings;
  for (; end - p >= static_cast<std::ptrdiff_t>(kBlock); p += kBlock) {
    const SkipMasks m = classify(p);
    std::uint64_t quotes = m.quote;
    const std::uint64_t inside = strings.inside(quotes, m.backslash, classify, [](unsigned) {});
    const std::uint64_t opens = m.open & ~inside;
    const std::uint64_t closes = m.close & ~inside;
    if (closes == 0) {
      depth += classify.count(opens);
      continue;
    }
    const unsigned closeCount = classify.count(closes);
    if (depth > closeCount) {
      depth = depth - closeCount + classify.count(opens);
      continue;
    }
    for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
      const unsigned at = lowestBit64(brackets);
      if (((opens >> at) & 1) != 0) {
        ++depth;
      } else if (--depth == 0) {
        return p + at + 1;
      }
    }
  }
  SkipState s;
  s.depth = depth;
  s.inString = strings.inString != 0;
  s.escaped = strings.carried != 0;
  for (; p < end; ++p) {
    if (skipByte(s, *p)) return p + 1;
  }
  return end;
}

[[gnu::noinline]] inline const char* skipContainerBase(const char* p, const char* end) {
  return skipContainerWith(SkipBase{}, p, end);
}

#if ORVALE_JSON_AVX2
[[gnu::noinline, gnu::target("avx2,bmi,bmi2,popcnt,pclmul")]] inline const char* skipContainerAvx2(const char* p,
                                                                                                   const char* end) {
  return skipContainerWith(SkipAvx2{}, p, end);
}
#endif

/// `p` at the opening bracket of a container of a checked text: the byte
/// after its closing bracket, or `end`.
inline const char* skipContainer(const char* p, const char* end) {
#if ORVALE_JSON_AVX2
  if (hasAvx2()) return skipContainerAvx2(p, end);
#endif
  return skipContainerBase(p, end);
}

}  // namespace orvale::json::detail
