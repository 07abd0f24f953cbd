// The writer's byte-level work: the string rules, the normalising copy of raw
// values (tested first by the syntax test unless they come from a text that
// passed it, so that a malformed raw value fails the write), and the layout
// of tokens into the encoder's buffer, handed on piece by piece.
#include "orvale/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bulk_walk_internal.h"
#include "orvale/json/reader.h"
#include "raw_write_internal.h"
#include "scanner_internal.h"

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

constexpr std::string_view kRawFailure = "cannot write raw value: ";

}  // namespace

/// Hands the tokens of a raw value, as the scanner checks them, to the encoder.
struct RawSink {
  Encoder& e;
  void open(char c) { e.open(c); }
  void close(char c) { e.close(c); }
  void comma() { e.comma(); }
  void colon() { e.layout_.colon(e); }
  static constexpr bool kHtml = true;
  const char* string(ScanCursor<kHtml>& cursor, const char* p, const char*& context) {
    return e.rawStringToken(cursor, p, context);
  }
  void scalar(const char* begin, const char* end) {
    e.layout_.beginToken(e);
    e.put(begin, static_cast<std::size_t>(end - begin));
  }
};

namespace {

/// Room kept past the limit of an encoder's buffer: the longest short write
/// and the fixed-size block it may be copied as.
constexpr std::size_t kRoom = 4 * kWriteSlack;

}  // namespace

Encoder::Encoder(const WriteOptions& options, Output& output, std::size_t capacity)
    : layout_{options.indent},
      prefix_(options.prefix),
      unit_(options.unit),
      output_(&output),
      buffer_(new char[std::max(capacity, 2 * kRoom)]),
      begin_(buffer_.get()),
      out_(begin_),
      limit_(begin_ + std::max(capacity, 2 * kRoom) - kRoom) {}

Encoder::~Encoder() = default;

void Encoder::handOver() {
  auto size = static_cast<std::size_t>(out_ - begin_);
  const char* from = begin_;
  out_ = begin_;
  if (size == 0 || failure_) return;
  if (skip_ != 0) [[unlikely]] {
    const std::size_t dropped = std::min(skip_, size);
    skip_ -= dropped;
    from += dropped;
    size -= dropped;
    if (size == 0) return;
  }
  handed_ += size;
  ++handOvers_;
  if (auto written = output_->write(std::string_view(from, size)); !written) {
    failure_ = std::move(written.error());
  }
}

void Encoder::putLong(const char* bytes, std::size_t count) {
  for (;;) {
    if (out_ > limit_) handOver();
    const auto free = static_cast<std::size_t>(limit_ - out_);
    const std::size_t n = std::min(free, count);
    if (n != 0) std::memcpy(out_, bytes, n);
    out_ += n;
    bytes += n;
    count -= n;
    if (count == 0) return;
    handOver();
  }
}

void Encoder::growLine(std::size_t depth) {
  const std::size_t units = 2 * depth + 8;
  std::string line;
  line.reserve(1 + prefix_.size() + units * unit_.size() + kWriteSlack);
  line.push_back('\n');
  line.append(prefix_);
  for (std::size_t i = 0; i < units; ++i) line.append(unit_);
  line.append(kWriteSlack, ' ');  // so that a short break is copied as one fixed-size block
  line_ = std::move(line);
}

void Encoder::lineBreak(std::size_t depth) {
  const std::size_t length = 1 + prefix_.size() + depth * unit_.size();
  if (line_.size() < length + kWriteSlack) growLine(depth);
  if (length <= kWriteSlack) {
    room();
    std::memcpy(out_, line_.data(), kWriteSlack);  // the bytes past `length` are overwritten later
    out_ += length;
  } else {
    putLong(line_.data(), length);
  }
}

void Encoder::open(char bracket) { layout_.open(*this, bracket); }

void Encoder::close(char bracket) { layout_.close(*this, bracket); }

void Encoder::comma() { layout_.comma(*this); }

void Encoder::key(std::string_view key) {
  textToken(key);
  layout_.colon(*this);
}

void Encoder::word(std::string_view word) {
  layout_.beginToken(*this);
  put(word.data(), word.size());
}

void Encoder::text(std::string_view text) { textToken(text); }

void Encoder::textToken(std::string_view text) {
  layout_.beginToken(*this);
  putByte('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* stop = findTextStop(p, end);
    put(p, static_cast<std::size_t>(stop - p));
    if (stop == end) break;
    const unsigned char c = byteAt(stop);
    p = stop + 1;
    switch (c) {
      case '"':
        put("\\\"", 2);
        continue;
      case '\\':
        put("\\\\", 2);
        continue;
      case '\n':
        put("\\n", 2);
        continue;
      case '\r':
        put("\\r", 2);
        continue;
      case '\t':
        put("\\t", 2);
        continue;
      case '<':
      case '>':
      case '&':
        put(htmlEscape(static_cast<char>(c)).data(), 6);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      put(escape, 6);
      continue;
    }
    const std::size_t length = utf8Length(stop, end);
    if (length == 0) {
      put("\\ufffd", 6);  // one for each byte that belongs to no valid sequence
    } else if (isLineSeparator(stop, end)) {
      put(separatorEscape(stop).data(), 6);
      p = stop + 3;
    } else {
      put(stop, length);
      p = stop + length;
    }
  }
  putByte('"');
}

/// A string of a raw value from its opening quote, checked and copied in
/// one pass: as it is but for "<", ">", "&", U+2028 and U+2029; its escapes
/// stay as they were written. Gives what checkString gives.
template <class Cursor>
const char* Encoder::rawStringToken(Cursor& cursor, const char* p, const char*& context) {
  layout_.beginToken(*this);
  const char* const end = cursor.end();
  const char* run = p;  // copied up to the next byte that needs care
  ++p;
  for (;;) {
    p = cursor.findStop(p);
    if (p == end) return nullptr;
    const unsigned char c = byteAt(p);
    if (c == '"') {
      put(run, static_cast<std::size_t>(p + 1 - run));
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
      put(run, static_cast<std::size_t>(p - run));
      put(separatorEscape(p).data(), 6);
      p += 3;
      run = p;
      continue;
    }
    put(run, static_cast<std::size_t>(p - run));
    put(htmlEscape(static_cast<char>(c)).data(), 6);
    run = ++p;
  }
}

void Encoder::raw(const RawValue& value) {
  if (value.absent()) {
    word("null");
    return;
  }
  if (failure_) return;
  if (value.inFile()) {
    rawInFile(value);
    return;
  }
  if (!value.checked()) {
    // Tested before a byte of it is written: a faulty value fails the
    // write without leaving part of itself in the output.
    if (auto checked = checkSyntax(value.text()); !checked) {
      failure_ = Error{std::string(kRawFailure) + checked.error().message};
      return;
    }
  }
  rawChecked(value.text());
}

void Encoder::rawChecked(std::string_view text) {
  char* const out = out_;
  const std::size_t handOvers = handOvers_;
  const TokenLayout layout = layout_;
  RawWrite write(*this, text.data() + text.size());
  const bool walked = bulkWalk(text, write);
  write.finish();
  if (walked) return;
  // The walk takes every well-formed value; should it stop short all the
  // same, the scanner writes the value again from the same start, as long
  // as no piece of it has left the buffer yet.
  if (handOvers_ == handOvers) {
    out_ = out;
    layout_ = layout;
    RawSink sink{*this};
    if (auto scanned = scanText(text, sink); scanned) return;
  }
  auto scanned = checkSyntax(text);
  fail(Error{std::string(kRawFailure) + (scanned ? std::string(kUnexpectedEnd) : scanned.error().message)});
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
  putByte('\n');
  handOver();
}

std::string keyAsWritten(std::string_view key) {
  const char* p = key.data();
  const char* const end = p + key.size();
  const char* run = p;  // copied up to the next invalid byte
  std::string out;
  while (p != end) {
    const std::size_t length = utf8Length(p, end);
    if (length != 0) {
      p += length;
      continue;
    }
    out.append(run, p).append("\xEF\xBF\xBD");
    run = ++p;
  }
  if (run != key.data()) out.append(run, end);
  return out;
}

bool writtenWithReplacement(std::string_view key) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const char* p = key.data();
  const char* const end = p + key.size();
  while (p != end) {
    const std::size_t length = utf8Length(p, end);
    if (length == 0) return true;
    if (length == kReplacement.size() && std::string_view(p, length) == kReplacement) return true;
    p += length;
  }
  return false;
}

}  // namespace detail

namespace {

/// The buffer of the encoders that append one short text: most texts fit.
constexpr std::size_t kShortBuffer = 1024;

}  // namespace

void appendString(std::string& out, std::string_view text) {
  StringOutput output(out);
  detail::Encoder writer(WriteOptions{}, output, kShortBuffer);
  writer.text(text);
  writer.end();
  out.pop_back();  // the line feed that ends a document
}

Result<> appendRaw(std::string& out, const RawValue& value, const WriteOptions& options) {
  const std::size_t start = out.size();
  StringOutput output(out);
  detail::Encoder writer(options, output, kShortBuffer);
  writer.raw(value);
  writer.end();
  if (auto& failure = writer.failure()) {
    out.resize(start);
    return std::unexpected(std::move(*failure));
  }
  out.pop_back();
  return {};
}

}  // namespace orvale::json
