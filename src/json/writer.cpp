// The writer's byte-level work: the string rules, the normalising copy of raw
// values (through the same scanner that the syntax test uses, so that a
// malformed raw value fails the write), and the layout of tokens. Each
// routine is instantiated twice: once counting bytes, once writing them.
#include "orvale/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "scan_internal.h"

namespace orvale::json {

namespace detail {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

/// The first byte of [p, end) that the string rules do not copy as it is:
/// a byte below 0x20, a double quote, a backslash, "<", ">", "&", or any
/// byte from 0x80 (whose UTF-8 sequence must be looked at).
const char* findTextStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i control = splat(0x1F);
  const __m128i quote = splat('"');
  const __m128i backslash = splat('\\');
  const __m128i less = splat('<');
  const __m128i greater = splat('>');
  const __m128i amp = splat('&');
  while (end - p >= 16) {
    const __m128i v = load16(p);
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v), _mm_cmpeq_epi8(v, quote));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, less)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, greater), _mm_cmpeq_epi8(v, amp)));
    // Bytes from 0x80 have their top bit set, which the mask takes as is.
    if (const unsigned mask = maskOf(hit) | maskOf(v); mask != 0) return p + lowestBit(mask);
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const unsigned char c = byteAt(p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return p;
  }
  return end;
}

std::string_view htmlEscape(char c) {
  switch (c) {
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    default:
      return "\\u0026";
  }
}

constexpr std::string_view kRawFailure = "cannot write raw value: ";

}  // namespace

/// Hands the tokens of a raw value, as the scanner checks them, to the encoder.
template <bool Write>
struct RawSink {
  Encoder& e;
  void open(char c) { e.openToken<Write>(c); }
  void close(char c) { e.closeToken<Write>(c); }
  void comma() { e.commaToken<Write>(); }
  void colon() { e.colonToken<Write>(); }
  static constexpr bool kHtml = true;
  const char* string(ScanCursor<kHtml>& cursor, const char* p, const char*& context) {
    return e.rawStringToken<Write>(cursor, p, context);
  }
  void scalar(const char* begin, const char* end) {
    e.beginToken<Write>();
    e.put<Write>(begin, static_cast<std::size_t>(end - begin));
  }
};

/// Counts the bytes of a raw value from the bulk walk: the layout token by
/// token, the bytes copied or added by the string rules in bulk.
struct RawCount {
  static constexpr SplitMode kSplit = SplitMode::counts;
  static constexpr bool kChecked = false;
  Encoder* e;
  void open(char c) { e->openToken<false>(c); }
  void close(char c) { e->closeToken<false>(c); }
  void comma() { e->commaToken<false>(); }
  void colon() { e->colonToken<false>(); }
  void string(const char*) { e->beginToken<false>(); }
  void stringMark(const char*) {}
  void stringEnd(const char*) {}
  void scalar(const char*, const char*) { e->beginToken<false>(); }
  void bulk(std::size_t copied, std::size_t added) { e->count_ += copied + added; }
};

/// Writes a raw value that the counting pass checked, from the bulk walk:
/// the encoder's layout, with its state held here while the bytes are
/// written (so that the compiler can keep it in registers), string bodies
/// copied from mark to mark with "<", ">", "&", U+2028 and U+2029 escaped on
/// the way. `finish` hands the state back to the encoder.
struct RawWrite {
  static constexpr SplitMode kSplit = SplitMode::marks;
  static constexpr bool kChecked = true;  // the counting pass checked the value

  explicit RawWrite(Encoder& encoder, const char* valueEnd)
      : e(&encoder),
        out(encoder.out_),
        depth(encoder.depth_),
        pending(encoder.pending_),
        indent(encoder.indent_),
        fixed(1 + encoder.prefix_.size()),
        unit(encoder.unit_.size()),
        line(encoder.line_.data()),
        lineSize(encoder.line_.size()),
        end(valueEnd) {}

  void finish() const {
    e->out_ = out;
    e->depth_ = depth;
    e->pending_ = pending;
  }

  /// As Encoder::lineBreak.
  void lineBreak() {
    const std::size_t length = fixed + depth * unit;
    if (lineSize < length + kWriteSlack) {
      e->depth_ = depth;
      e->growLine();
      line = e->line_.data();
      lineSize = e->line_.size();
    }
    std::memcpy(out, line, kWriteSlack);  // the bytes past `length` are overwritten later
    if (length > kWriteSlack) std::memcpy(out, line, length);
    out += length;
  }
  void beginToken() {
    if (pending) {
      pending = false;
      ++depth;
      lineBreak();
    }
  }
  /// Bytes of the value: short ones as one fixed-size block where the value
  /// has that many bytes left (the encoder's slack takes the excess).
  void copy(const char* from, const char* to) {
    const auto count = static_cast<std::size_t>(to - from);
    if (count <= kWriteSlack && end - from >= static_cast<std::ptrdiff_t>(kWriteSlack)) {
      std::memcpy(out, from, kWriteSlack);
    } else {
      std::memcpy(out, from, count);
    }
    out += count;
  }

  void open(char c) {
    beginToken();
    *out++ = c;
    pending = indent;
  }
  void close(char c) {
    if (pending) {
      pending = false;
    } else if (indent) {
      --depth;
      lineBreak();
    }
    *out++ = c;
  }
  void comma() {
    *out++ = ',';
    if (indent) lineBreak();
  }
  void colon() {
    *out++ = ':';
    if (indent) *out++ = ' ';
  }
  void string(const char* p) {
    beginToken();
    run = p;
  }
  void stringMark(const char* p) {
    if (*p != static_cast<char>(0xE2)) {
      copy(run, p);
      std::memcpy(out, htmlEscape(*p).data(), 6);
      out += 6;
      run = p + 1;
    } else if (isLineSeparator(p, end)) {
      copy(run, p);
      std::memcpy(out, byteAt(p + 2) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      out += 6;
      run = p + 3;
    }
  }
  void stringEnd(const char* p) { copy(run, p + 1); }
  void scalar(const char* begin, const char* after) {
    beginToken();
    copy(begin, after);
  }
  void bulk(std::size_t, std::size_t) {}

  Encoder* e;
  char* out;
  std::size_t depth;
  bool pending;
  bool indent;
  std::size_t fixed;  // the line feed and the prefix
  std::size_t unit;
  const char* line;
  std::size_t lineSize;
  const char* end;
  const char* run = nullptr;  // the bytes of the string from here on are not written yet
};

Encoder::Encoder(const WriteOptions& options) : indent_(options.indent), prefix_(options.prefix), unit_(options.unit) {}

Encoder::Encoder(const WriteOptions& options, char* buffer) : Encoder(options) {
  begin_ = buffer;
  out_ = buffer;
}

void Encoder::growLine() {
  const std::size_t units = 2 * depth_ + 8;
  std::string line;
  line.reserve(1 + prefix_.size() + units * unit_.size() + kWriteSlack);
  line.push_back('\n');
  line.append(prefix_);
  for (std::size_t i = 0; i < units; ++i) line.append(unit_);
  line.append(kWriteSlack, ' ');  // so that a short break is copied as one fixed-size block
  line_ = std::move(line);
}

std::size_t Encoder::size() const { return begin_ != nullptr ? static_cast<std::size_t>(out_ - begin_) : count_; }

template <bool Write>
void Encoder::put(const char* bytes, std::size_t count) {
  if constexpr (Write) {
    if (count != 0) std::memcpy(out_, bytes, count);
    out_ += count;
  } else {
    count_ += count;
  }
}

template <bool Write>
void Encoder::put(char byte) {
  if constexpr (Write) {
    *out_++ = byte;
  } else {
    ++count_;
  }
}

/// A line feed, the prefix, and the unit once per depth.
template <bool Write>
void Encoder::lineBreak() {
  const std::size_t length = 1 + prefix_.size() + depth_ * unit_.size();
  if constexpr (Write) {
    if (line_.size() < length + kWriteSlack) growLine();
    if (length <= kWriteSlack) {
      std::memcpy(out_, line_.data(), kWriteSlack);  // the bytes past `length` are overwritten later
      out_ += length;
    } else {
      put<Write>(line_.data(), length);
    }
  } else {
    count_ += length;
  }
}

/// Before every token but a closing bracket: the first token inside a
/// container begins a line one level deeper.
template <bool Write>
void Encoder::beginToken() {
  if (pending_) {
    pending_ = false;
    ++depth_;
    lineBreak<Write>();
  }
}

template <bool Write>
void Encoder::openToken(char bracket) {
  beginToken<Write>();
  put<Write>(bracket);
  pending_ = indent_;
}

template <bool Write>
void Encoder::closeToken(char bracket) {
  if (pending_) {
    pending_ = false;  // an empty container stays on its line
  } else if (indent_) {
    --depth_;
    lineBreak<Write>();
  }
  put<Write>(bracket);
}

template <bool Write>
void Encoder::commaToken() {
  put<Write>(',');
  if (indent_) lineBreak<Write>();
}

template <bool Write>
void Encoder::colonToken() {
  put<Write>(':');
  if (indent_) put<Write>(' ');
}

template <bool Write>
void Encoder::textToken(std::string_view text) {
  beginToken<Write>();
  put<Write>('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* stop = findTextStop(p, end);
    put<Write>(p, static_cast<std::size_t>(stop - p));
    if (stop == end) break;
    const unsigned char c = byteAt(stop);
    p = stop + 1;
    switch (c) {
      case '"':
        put<Write>("\\\"", 2);
        continue;
      case '\\':
        put<Write>("\\\\", 2);
        continue;
      case '\n':
        put<Write>("\\n", 2);
        continue;
      case '\r':
        put<Write>("\\r", 2);
        continue;
      case '\t':
        put<Write>("\\t", 2);
        continue;
      case '<':
      case '>':
      case '&':
        put<Write>(htmlEscape(static_cast<char>(c)).data(), 6);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      put<Write>(escape, 6);
      continue;
    }
    const std::size_t length = utf8Length(stop, end);
    if (length == 0) {
      put<Write>("\\ufffd", 6);  // one for each byte that belongs to no valid sequence
    } else if (isLineSeparator(stop, end)) {
      put<Write>(byteAt(stop + 2) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      p = stop + 3;
    } else {
      put<Write>(stop, length);
      p = stop + length;
    }
  }
  put<Write>('"');
}

/// A string of a raw value from its opening quote, checked and copied in
/// one pass: as it is but for "<", ">", "&", U+2028 and U+2029; its escapes
/// stay as they were written. Gives what checkString gives.
template <bool Write, class Cursor>
const char* Encoder::rawStringToken(Cursor& cursor, const char* p, const char*& context) {
  beginToken<Write>();
  const char* const end = cursor.end();
  const char* run = p;  // copied up to the next byte that needs care
  ++p;
  for (;;) {
    p = cursor.findStop(p);
    if (p == end) return nullptr;
    const unsigned char c = byteAt(p);
    if (c == '"') {
      put<Write>(run, static_cast<std::size_t>(p + 1 - run));
      return p;
    }
    if (c == '\\') {
      p = checkEscape(p, end, context);
      if (p == nullptr || context != nullptr) return p;
      continue;
    }
    if (c < 0x20) {
      context = "in string literal";
      return p;
    }
    if (c == 0xE2) {
      if (!isLineSeparator(p, end)) {
        ++p;
        continue;
      }
      put<Write>(run, static_cast<std::size_t>(p - run));
      put<Write>(byteAt(p + 2) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      p += 3;
      run = p;
      continue;
    }
    put<Write>(run, static_cast<std::size_t>(p - run));
    put<Write>(htmlEscape(static_cast<char>(c)).data(), 6);
    run = ++p;
  }
}

void Encoder::open(char bracket) {
  if (out_ != nullptr) {
    openToken<true>(bracket);
  } else {
    openToken<false>(bracket);
  }
}

void Encoder::close(char bracket) {
  if (out_ != nullptr) {
    closeToken<true>(bracket);
  } else {
    closeToken<false>(bracket);
  }
}

void Encoder::comma() {
  if (out_ != nullptr) {
    commaToken<true>();
  } else {
    commaToken<false>();
  }
}

void Encoder::key(std::string_view key) {
  if (out_ != nullptr) {
    textToken<true>(key);
    colonToken<true>();
  } else {
    textToken<false>(key);
    colonToken<false>();
  }
}

void Encoder::word(std::string_view word) {
  if (out_ != nullptr) {
    beginToken<true>();
    put<true>(word.data(), word.size());
  } else {
    beginToken<false>();
    put<false>(word.data(), word.size());
  }
}

void Encoder::text(std::string_view text) {
  if (out_ != nullptr) {
    textToken<true>(text);
  } else {
    textToken<false>(text);
  }
}

void Encoder::raw(const RawValue& value) {
  if (value.absent()) {
    word("null");
    return;
  }
  if (failure_) return;
  if (out_ != nullptr) {
    // Counted, and so checked, before: this pass cannot fail and checks
    // nothing again. Should the bulk walk stop short all the same, the
    // scanner writes the value again from the same start.
    char* const out = out_;
    const std::size_t depth = depth_;
    const bool pending = pending_;
    RawWrite layout(*this, value.text().data() + value.text().size());
    if (bulkWalk(value.text(), layout)) {
      layout.finish();
      return;
    }
    out_ = out;
    depth_ = depth;
    pending_ = pending;
    RawSink<true> sink{*this};
    (void)scanText(value.text(), sink);
  } else {
    // The bulk walk counts a well-formed value; on a doubt the scanner
    // counts it again from the same start, and finds the fault if any.
    const std::size_t count = count_;
    const std::size_t depth = depth_;
    const bool pending = pending_;
    RawCount layout{this};
    if (bulkWalk(value.text(), layout)) return;
    count_ = count;
    depth_ = depth;
    pending_ = pending;
    RawSink<false> sink{*this};
    if (auto scanned = scanText(value.text(), sink); !scanned) {
      failure_ = Error{std::string(kRawFailure) + scanned.error().message};
    }
  }
}

void adviseLargeBuffer(char* buffer, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (size < kWorthIt) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kPage - 1);
  // Only a hint: where it is refused, the buffer works all the same.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

std::size_t formatDouble(double value, char* out) {
  char* p = out;
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  if (value == 0) {
    *p++ = '0';
    return static_cast<std::size_t>(p - out);
  }
  // The shortest digits that read back as the value, from the scientific
  // form "d.ddde+XX", then laid out by the decimal exponent.
  char sci[kDoubleText];
  const char* const sciEnd = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  char digits[24];
  std::size_t k = 0;  // how many digits
  const char* q = sci;
  for (; q != sciEnd && *q != 'e'; ++q) {
    if (*q != '.') digits[k++] = *q;
  }
  int exponent = 0;
  (void)std::from_chars(q + (q[1] == '+' ? 2 : 1), sciEnd, exponent);
  const int n = exponent + 1;  // the value is 0.digits times ten to the n
  const int kk = static_cast<int>(k);
  const auto put = [&](const char* from, std::size_t count) {
    std::memcpy(p, from, count);
    p += count;
  };
  if (kk <= n && n <= 21) {
    put(digits, k);
    for (int i = kk; i < n; ++i) *p++ = '0';
  } else if (0 < n && n <= 21) {
    put(digits, static_cast<std::size_t>(n));
    *p++ = '.';
    put(digits + n, k - static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = n; i < 0; ++i) *p++ = '0';
    put(digits, k);
  } else {
    *p++ = digits[0];
    if (k > 1) {
      *p++ = '.';
      put(digits + 1, k - 1);
    }
    *p++ = 'e';
    *p++ = n - 1 < 0 ? '-' : '+';
    p = std::to_chars(p, out + kDoubleText, n - 1 < 0 ? 1 - n : n - 1).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

void Encoder::end() {
  if (out_ != nullptr) {
    put<true>('\n');
  } else {
    put<false>('\n');
  }
}

}  // namespace detail

void appendString(std::string& out, std::string_view text) {
  const WriteOptions compact;
  detail::Encoder counter(compact);
  counter.text(text);
  const std::size_t start = out.size();
  // The operation returns the length itself: this library may hand it a
  // larger size than the one asked for.
  out.resize_and_overwrite(start + counter.size() + detail::kWriteSlack, [&](char* buffer, std::size_t) {
    detail::Encoder writer(compact, buffer + start);
    writer.text(text);
    return start + writer.size();
  });
}

Result<> appendRaw(std::string& out, const RawValue& value) {
  const WriteOptions compact;
  detail::Encoder counter(compact);
  counter.raw(value);
  if (auto& failure = counter.failure()) return std::unexpected(std::move(*failure));
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + counter.size() + detail::kWriteSlack, [&](char* buffer, std::size_t) {
    detail::Encoder writer(compact, buffer + start);
    writer.raw(value);
    return start + writer.size();
  });
  return {};
}

std::string indent(std::string_view compact, std::string_view prefix, std::string_view unit) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t depth = 0;
  bool pending = false;
  const auto lineBreak = [&] {
    out += '\n';
    out += prefix;
    for (std::size_t i = 0; i < depth; ++i) out += unit;
  };
  const char* p = compact.data();
  const char* const end = p + compact.size();
  while (p != end) {
    const char c = *p;
    if (detail::isSpace(detail::byteAt(p))) {
      ++p;
      continue;
    }
    if (pending && c != '}' && c != ']') {
      pending = false;
      ++depth;
      lineBreak();
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        pending = true;
        ++p;
        continue;
      case ',':
        out += c;
        lineBreak();
        ++p;
        continue;
      case ':':
        out += ": ";
        ++p;
        continue;
      case '}':
      case ']':
        if (pending) {
          pending = false;
        } else {
          if (depth > 0) --depth;
          lineBreak();
        }
        out += c;
        ++p;
        continue;
      case '"': {
        const char* after = detail::skipCheckedString(p, end);
        out.append(p, after);
        p = after;
        continue;
      }
      default: {
        const char* word = p;
        while (p != end && !detail::isSpace(detail::byteAt(p)) && *p != ',' && *p != ':' && *p != '}' && *p != ']' &&
               *p != '{' && *p != '[' && *p != '"') {
          ++p;
        }
        if (p == word) ++p;
        out.append(word, p);
        continue;
      }
    }
  }
  return out;
}

Result<std::string> write(const std::map<std::string, std::string>& map, const WriteOptions& options) {
  return detail::encodeDocument(map, options);
}

}  // namespace orvale::json
