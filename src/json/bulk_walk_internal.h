// The bulk walk: a faster way to the scanner's verdict on well-formed texts.
// The text is first cut into tokens 64 bytes at a time (bit masks of the
// byte classes, the running parity of quotes for the string bodies), then
// the tokens are walked by the grammar. It answers only "well-formed for
// sure"; on any doubt the scanner runs and gives the exact failure. The
// writer lays raw values out from it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "classify_internal.h"
#include "orvale/json/container_ends.h"
#include "orvale/json/reader.h"

namespace orvale::json::detail {

/// What the splitter gives besides the tokens.
enum class SplitMode : unsigned char {
  plain,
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
  /// Where the next batch begins.
  [[nodiscard]] const char* next() const { return next_; }
  /// The whole text was split and every string closed with good bodies.
  [[nodiscard]] bool finished() const { return good_ && next_ == end_ && strings_.inString == 0; }
  /// The next batch begins inside a string.
  [[nodiscard]] bool inString() const { return strings_.inString != 0; }

  /// For a text read in pieces: the bytes from next() on now stand `shift`
  /// bytes earlier, and those up to `end` may be split (the text's end, or
  /// far enough past the next batch that no block of it is cut short).
  void slid(std::size_t shift, const char* end) {
    next_ -= shift;
    base_ = next_;
    end_ = end;
  }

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
    // A backslash outside a string is a byte of a run, which the walk refuses.
    const std::uint64_t inside = strings_.inside(quotes, m.backslash, classify, [this, block](unsigned at) {
      if (!Checked && !goodEscape(block + at)) good_ = false;
    });
    if (!Checked && (m.control & inside) != 0) good_ = false;
    const std::uint64_t outside = ~inside & ~quotes;               // neither a body nor a closing quote
    const std::uint64_t run = outside & ~m.space & ~m.structural;  // bytes of runs outside strings
    const std::uint64_t runStarts = run & ~((run << 1) | runCarry_);
    runCarry_ = run >> (kBlock - 1);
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
  StringBlocks strings_;
  std::uint64_t runCarry_ = 0;
  bool good_ = true;
};

/// The walk's tokens from a splitter run in step with it, a batch at a time.
template <SplitMode Mode, bool Checked>
class TokensInline {
  using Splitter = TokenSplitter<Mode, Checked>;

 public:
  static constexpr std::size_t kBatch = Splitter::kBatch;
  /// Every byte of the text may be read at any time.
  static constexpr bool kArriving = false;
  static constexpr bool kSliding = false;

  explicit TokensInline(const char* begin, const char* end) : splitter_(begin, end) {}

  /// The next batch: its token offsets from `base`; false once the text is
  /// done (or a string body is faulty).
  bool next(const std::uint32_t*& positions, std::size_t& count, const char*& base) {
    if (!splitter_.fill(positions_, count)) return false;
    positions = positions_;
    base = splitter_.base();
    return true;
  }
  [[nodiscard]] bool finished() const { return splitter_.finished(); }
  /// Where the next batch begins.
  [[nodiscard]] const char* nextBatch() const { return splitter_.next(); }

 private:
  Splitter splitter_;
  std::uint32_t positions_[Splitter::kBatch + Splitter::kSlots];
};

/// As TokensInline, over a text whose bytes are still arriving: a batch is
/// split once its bytes and kAhead more have arrived, so that the walk may
/// look that far past any of its tokens (an escape, a literal word, the
/// first bytes of a number); the horizon says how far it may read.
template <SplitMode Mode, bool Checked>
class TokensArriving {
  static constexpr std::size_t kAhead = std::size_t{64} << 10;

 public:
  static constexpr bool kArriving = true;
  static constexpr bool kSliding = false;

  TokensArriving(const char* begin, const char* end, TextArrival& arrival)
      : tokens_(begin, end), begin_(begin), end_(end), arrival_(&arrival), horizon_(begin) {}

  bool next(const std::uint32_t*& positions, std::size_t& count, const char*& base) {
    const auto from = static_cast<std::size_t>(tokens_.nextBatch() - begin_);
    const auto size = static_cast<std::size_t>(end_ - begin_);
    constexpr std::size_t kNeed = TokensInline<Mode, Checked>::kBatch + kAhead;
    const std::size_t want = size - from <= kNeed ? size : from + kNeed;
    if (begin_ + want > horizon_) horizon_ = begin_ + std::min(size, arrival_->waitFor(want));
    return tokens_.next(positions, count, base);
  }
  [[nodiscard]] bool finished() const { return tokens_.finished(); }
  /// The bytes up to here may be read.
  [[nodiscard]] const char* horizon() const { return horizon_; }

 private:
  TokensInline<Mode, Checked> tokens_;
  const char* begin_;
  const char* end_;
  TextArrival* arrival_;
  const char* horizon_;
};

/// The walk's tokens from a text that a PieceSource hands out, through a
/// buffer of a fixed size that slides: a batch is split once its bytes and
/// `ahead` more are in the buffer (or the text is done), so that the walk
/// may look that far past any of its tokens. Before that, the bytes from the
/// next batch on move to the buffer's front and more are read; the layout
/// the walk works on (given by listen) hears of it twice:
/// sliding(keep, inString) before the move (the bytes before `keep` go;
/// `inString`: the walk is inside a string whose closing quote is still to
/// come), slid(shift, horizon) after it (the kept bytes stand `shift` bytes
/// earlier; those up to `horizon` may be read).
/// A batch begins at the same offset from the text's first byte as in
/// TokensInline, so the splitter cuts the same blocks.
template <SplitMode Mode, bool Checked>
class TokensInPieces {
  using Splitter = TokenSplitter<Mode, Checked>;

 public:
  static constexpr std::size_t kBatch = Splitter::kBatch;
  static constexpr bool kArriving = false;
  static constexpr bool kSliding = true;
  /// How far past a batch the walk may look, unless told otherwise.
  static constexpr std::size_t kAhead = std::size_t{64} << 10;
  /// The most bytes one refill reads.
  static constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

  /// `piece`: how many bytes a refill reads at least (up to
  /// kLargestPiece); `ahead`: at least a block.
  TokensInPieces(PieceSource& source, std::size_t piece, std::size_t ahead = kAhead)
      : source_(&source),
        ahead_(std::clamp(ahead, kBlock, kLargestPiece)),
        size_(std::clamp<std::size_t>(piece, 1, kLargestPiece) + kBatch + ahead_),
        buffer_(new (std::nothrow) char[size_]),
        filled_(buffer_.get()),
        splitter_(filled_, filled_) {}

  /// The buffer could be had.
  [[nodiscard]] bool ready() const { return buffer_ != nullptr; }
  /// The buffer's first byte.
  [[nodiscard]] const char* front() const { return buffer_.get(); }

  /// The layout that hears of each slide, until the walk is done.
  template <class Layout>
  void listen(Layout& layout) {
    layout_ = &layout;
    sliding_ = [](void* to, const char* keep, bool inString) { static_cast<Layout*>(to)->sliding(keep, inString); };
    slid_ = [](void* to, std::size_t shift, const char* horizon) { static_cast<Layout*>(to)->slid(shift, horizon); };
  }

  /// As TokensInline::next.
  bool next(const std::uint32_t*& positions, std::size_t& count, const char*& base) {
    if (!whole_ && static_cast<std::size_t>(filled_ - splitter_.next()) < kBatch + ahead_) {
      if (!refill()) return false;
    }
    if (!splitter_.fill(positions_, count)) return false;
    positions = positions_;
    base = splitter_.base();
    return true;
  }
  [[nodiscard]] bool finished() const { return whole_ && !failure_ && splitter_.finished(); }
  /// The bytes up to here may be read.
  [[nodiscard]] const char* horizon() const { return filled_; }
  /// The horizon is the text's end.
  [[nodiscard]] bool whole() const { return whole_; }
  /// What the source gave for a failed read.
  [[nodiscard]] std::optional<Error>& failure() { return failure_; }

 private:
  [[gnu::noinline]] bool refill() {
    char* const front = buffer_.get();
    const char* const keep = splitter_.next();
    const auto shift = static_cast<std::size_t>(keep - front);
    if (shift != 0) {
      sliding_(layout_, keep, splitter_.inString());
      std::memmove(front, keep, static_cast<std::size_t>(filled_ - keep));
      filled_ -= shift;
    }
    char* const last = front + size_;
    while (filled_ != last) {
      Result<std::size_t> got = source_->read(filled_, static_cast<std::size_t>(last - filled_));
      if (!got) {
        failure_ = std::move(got.error());
        return false;
      }
      if (*got == 0) {
        whole_ = true;
        break;
      }
      filled_ += std::min(*got, static_cast<std::size_t>(last - filled_));
    }
    splitter_.slid(shift, filled_);
    slid_(layout_, shift, filled_);
    return true;
  }

  PieceSource* source_;
  void* layout_ = nullptr;
  void (*sliding_)(void*, const char*, bool) = [](void*, const char*, bool) {};
  void (*slid_)(void*, std::size_t, const char*) = [](void*, std::size_t, const char*) {};
  std::size_t ahead_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
  char* filled_;  // the bytes before it are the text's, from the front on
  Splitter splitter_;
  bool whole_ = false;
  std::optional<Error> failure_;
  std::uint32_t positions_[Splitter::kBatch + Splitter::kSlots];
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

/// passWord over TokensInPieces: the byte after the word must be in the
/// buffer too, unless the text ends with the word.
template <class Tokens, std::size_t N>
inline bool passWordInPieces(const char* p, const Tokens& tokens, const char (&word)[N]) {
  const char* const horizon = tokens.horizon();
  if (horizon - p < static_cast<std::ptrdiff_t>(N) && !tokens.whole()) return false;
  return passWord(p, horizon, word);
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
};

/// Takes from the bulk walk where the containers of the top few depths that
/// span many bytes open and close, into a ContainerEnds (in the order they
/// close; sorted afterwards).
class EndsLayout : public NoLayout {
 public:
  /// The depths looked at: the document, its members and two below.
  static constexpr std::size_t kDepths = 4;
  /// The fewest bytes of a container worth an entry: a smaller one is
  /// passed over about as fast as it is looked up.
  static constexpr std::size_t kLeast = 4096;

  /// `text`: the text walked, whose first byte the offsets count from.
  EndsLayout(std::string_view text, ContainerEnds& ends) : begin_(text.data()), ends_(&ends) {}

  void openAt(const char* p) {
    if (depth_ < kDepths) starts_[depth_] = p;
    ++depth_;
  }
  void closeAt(const char* p) {
    --depth_;
    if (depth_ < kDepths && static_cast<std::size_t>(p + 1 - starts_[depth_]) >= kLeast) {
      ends_->spans.emplace_back(static_cast<std::size_t>(starts_[depth_] - begin_),
                                static_cast<std::size_t>(p + 1 - begin_));
    }
  }

 private:
  const char* begin_;
  ContainerEnds* ends_;
  std::size_t depth_ = 0;
  const char* starts_[kDepths] = {};
};

/// EndsLayout for a text read in pieces (TokensInPieces): the starts it
/// holds are offsets from the text's first byte, counted past the bytes the
/// buffer has slid over.
class EndsInPieces : public NoLayout {
 public:
  /// `front`: the first byte of the buffer the text is walked in.
  EndsInPieces(const char* front, ContainerEnds& ends) : front_(front), ends_(&ends) {}

  void openAt(const char* p) {
    if (depth_ < EndsLayout::kDepths) starts_[depth_] = dropped_ + static_cast<std::size_t>(p - front_);
    ++depth_;
  }
  void closeAt(const char* p) {
    --depth_;
    if (depth_ < EndsLayout::kDepths) {
      const std::size_t after = dropped_ + static_cast<std::size_t>(p + 1 - front_);
      if (after - starts_[depth_] >= EndsLayout::kLeast) ends_->spans.emplace_back(starts_[depth_], after);
    }
  }
  void sliding(const char*, bool) {}
  void slid(std::size_t shift, const char*) { dropped_ += shift; }

 private:
  const char* front_;
  ContainerEnds* ends_;
  std::size_t dropped_ = 0;  // the bytes of the text before the buffer's front
  std::size_t depth_ = 0;
  std::size_t starts_[EndsLayout::kDepths] = {};
};

/// The bulk walk over `text`: true only when it is well-formed, each token
/// having been handed to `layout` as it is met (open, close, comma, colon;
/// string with its opening quote, for a key too, then with
/// SplitMode::marks stringMark for each marked byte of its body and
/// stringEnd with its closing quote; scalar with the bytes of a number or a
/// word). A layout with kChecked set takes a text known to be well-formed:
/// the walk then only measures numbers, words and string bodies, and checks
/// them no more (it still never reads outside the text). False says nothing
/// more: the scanner finds the fault. A layout may have taken some tokens
/// before a false. Over TokensInPieces `text` is not looked at: the walk
/// reads the buffer up to the tokens' horizon, and a number or word that
/// runs on to it before the text's end is a false too.
template <class Layout, class Tokens>
[[nodiscard, gnu::always_inline]] inline bool bulkWalkWith(std::string_view text, Layout& layout, Tokens& tokens) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const std::uint32_t* positions = nullptr;
  const char* base = begin;
  std::size_t count = 0;
  std::size_t at = 0;
  const char* p = nullptr;
  DepthStack stack;
  // The next token into `p`; false after the last one.
  const auto next = [&]() -> bool {
    if (at == count) [[unlikely]] {
      at = 0;
      do {
        if (!tokens.next(positions, count, base)) return false;
      } while (count == 0);
    }
    p = base + positions[at++];
    return true;
  };
  // An opening or closing bracket at `p` to `layout`, with its place when the
  // layout takes it.
  const auto opened = [&](char c) __attribute__((always_inline)) {
    if constexpr (requires { layout.openAt(p); }) {
      layout.openAt(p);
    } else {
      layout.open(c);
    }
  };
  const auto closed = [&](char c) __attribute__((always_inline)) {
    if constexpr (requires { layout.closeAt(p); }) {
      layout.closeAt(p);
    } else {
      layout.close(c);
    }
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
      opened('{');
      if (!next()) return false;
      if (*p == '"') goto key;
      if (*p != '}') return false;
      stack.pop();
      closed('}');
      goto afterValue;
    case '[':
      if (stack.full()) return false;
      stack.push(false);
      opened('[');
      if (!next()) return false;
      if (*p != ']') goto valueHere;
      stack.pop();
      closed(']');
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
      if constexpr (Tokens::kSliding) {
        const char* const horizon = tokens.horizon();
        const char* after = nullptr;
        if constexpr (Layout::kChecked) {
          after = numberEnd(p, horizon);
        } else {
#if defined(__SSE2__)
          after = horizon - p >= 36 ? passNumberBulk(p, horizon) : passNumber(p, horizon);
#else
          after = passNumber(p, horizon);
#endif
          if (after == nullptr) return false;
        }
        if (after == horizon && !tokens.whole()) return false;
        layout.scalar(p, after);
        goto afterValue;
      }
      if constexpr (Layout::kChecked) {
        layout.scalar(p, numberEnd(p, end));
        goto afterValue;
      }
      // A number that runs on to bytes not there yet is left to the scanner.
      const char* limit = end;
      if constexpr (Tokens::kArriving) limit = tokens.horizon();
#if defined(__SSE2__)
      const char* after = limit - p >= 36 ? passNumberBulk(p, limit) : passNumber(p, limit);
#else
      const char* after = passNumber(p, limit);
#endif
      if (after == nullptr) return false;
      if constexpr (Tokens::kArriving) {
        if (after == limit && limit != end) return false;
      }
      layout.scalar(p, after);
      goto afterValue;
    }
    case 't':
      if constexpr (Tokens::kSliding) {
        if (!passWordInPieces(p, tokens, "true")) return false;
        layout.scalar(p, p + 4);
        goto afterValue;
      }
      if (!Layout::kChecked && !passWord(p, end, "true")) return false;
      layout.scalar(p, p + std::min<std::ptrdiff_t>(4, end - p));
      goto afterValue;
    case 'f':
      if constexpr (Tokens::kSliding) {
        if (!passWordInPieces(p, tokens, "false")) return false;
        layout.scalar(p, p + 5);
        goto afterValue;
      }
      if (!Layout::kChecked && !passWord(p, end, "false")) return false;
      layout.scalar(p, p + std::min<std::ptrdiff_t>(5, end - p));
      goto afterValue;
    case 'n':
      if constexpr (Tokens::kSliding) {
        if (!passWordInPieces(p, tokens, "null")) return false;
        layout.scalar(p, p + 4);
        goto afterValue;
      }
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
    if (!stack.empty() || !tokens.finished()) return false;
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
  closed(*p);
  goto afterValue;
}

template <class Layout>
[[nodiscard]] bool bulkWalk(std::string_view text, Layout& layout) {
  // The walk works on a copy of the layout, a local that nothing else can
  // reach: its state may stay in registers while bytes are written.
  Layout local = layout;
  TokensInline<Layout::kSplit, Layout::kChecked> tokens(text.data(), text.data() + text.size());
  const bool good = bulkWalkWith(text, local, tokens);
  layout = local;
  return good;
}

/// bulkWalk over a text that `tokens` hands out in pieces.
template <class Layout, SplitMode Mode, bool Checked>
[[nodiscard]] bool bulkWalkInPieces(Layout& layout, TokensInPieces<Mode, Checked>& tokens) {
  Layout local = layout;
  tokens.listen(local);
  const bool good = bulkWalkWith(std::string_view(), local, tokens);
  layout = local;
  return good;
}

/// bulkWalk over a text whose bytes are still arriving.
template <class Layout>
[[nodiscard]] bool bulkWalkArriving(std::string_view text, Layout& layout, TextArrival& arrival) {
  Layout local = layout;
  TokensArriving<Layout::kSplit, Layout::kChecked> tokens(text.data(), text.data() + text.size(), arrival);
  const bool good = bulkWalkWith(text, local, tokens);
  layout = local;
  return good;
}

/// checkSyntaxInPieces with a look-ahead of `ahead` bytes (at least a
/// block) in place of TokensInPieces::kAhead.
[[nodiscard]] Result<PiecesVerdict> checkSyntaxInPieces(PieceSource& source, ContainerEnds& ends, std::size_t piece,
                                                        std::size_t ahead);

}  // namespace orvale::json::detail
