// Writing a raw value from the bulk walk: the escapes its string bodies
// get, and RawWrite, the layout that writes its tokens into the encoder's
// buffer. Shared by the writer's path for a whole value (writer.cpp) and its
// path for a value read from its file in pieces (pieces.cpp).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "bulk_walk_internal.h"
#include "bytes_internal.h"
#include "orvale/json/writer.h"

namespace orvale::json::detail {

/// The escape of "<", ">" or "&" in a string: six bytes.
inline std::string_view htmlEscape(char c) {
  switch (c) {
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    default:
      return "\\u0026";
  }
}

/// The escape of the line or paragraph separator (U+2028, U+2029) whose
/// three bytes begin at `p`; six bytes, as htmlEscape's.
inline std::string_view separatorEscape(const char* p) { return byteAt(p + 2) == 0xA8 ? "\\u2028" : "\\u2029"; }

/// Writes a well-formed raw value from the bulk walk: the encoder's layout
/// and buffer position held here while the bytes are written (so that the
/// compiler can keep them in registers), string bodies copied from mark to
/// mark with "<", ">", "&", U+2028 and U+2029 escaped on the way. `finish`
/// hands the state back to the encoder.
struct RawWrite {
  static constexpr SplitMode kSplit = SplitMode::marks;
  static constexpr bool kChecked = true;

  explicit RawWrite(Encoder& encoder, const char* valueEnd)
      : e(&encoder),
        out(encoder.out_),
        limit(encoder.limit_),
        layout(encoder.layout_),
        fixed(1 + encoder.prefix_.size()),
        unit(encoder.unit_.size()),
        line(encoder.line_.data()),
        lineSize(encoder.line_.size()),
        end(valueEnd) {}

  void finish() const {
    e->out_ = out;
    e->layout_ = layout;
  }

  /// As Encoder::room.
  void room() {
    if (out > limit) [[unlikely]]
      handOver();
  }
  [[gnu::noinline]] void handOver() {
    e->out_ = out;
    e->handOver();
    out = e->out_;
  }
  /// Bytes of any length, through the encoder.
  [[gnu::noinline]] void putLong(const char* from, std::size_t count) {
    e->out_ = out;
    e->putLong(from, count);
    out = e->out_;
  }
  /// As Encoder::lineBreak.
  void lineBreak(std::size_t depth) {
    const std::size_t length = fixed + depth * unit;
    if (lineSize < length + kWriteSlack) [[unlikely]] {
      e->growLine(depth);
      line = e->line_.data();
      lineSize = e->line_.size();
    }
    if (length > kWriteSlack) [[unlikely]] {
      putLong(line, length);
      return;
    }
    room();
    std::memcpy(out, line, kWriteSlack);  // the bytes past `length` are overwritten later
    out += length;
  }
  /// Bytes of the value: short ones as one fixed-size block where the value
  /// has that many bytes left (the buffer's slack takes the excess).
  void copy(const char* from, const char* to) {
    const auto count = static_cast<std::size_t>(to - from);
    if (count > kWriteSlack) {
      putLong(from, count);
      return;
    }
    room();
    if (end - from >= static_cast<std::ptrdiff_t>(kWriteSlack)) {
      std::memcpy(out, from, kWriteSlack);
    } else {
      std::memcpy(out, from, count);
    }
    out += count;
  }
  void putByte(char c) {
    room();
    *out++ = c;
  }
  // Every escape written here is six bytes long: \u00XX or \u202X.
  void putEscape(std::string_view escape) {
    room();
    std::memcpy(out, escape.data(), escape.size());
    out += escape.size();
  }

  void open(char c) { layout.open(*this, c); }
  void close(char c) { layout.close(*this, c); }
  void comma() { layout.comma(*this); }
  void colon() { layout.colon(*this); }
  void string(const char* p) {
    layout.beginToken(*this);
    run = p;
  }
  void stringMark(const char* p) {
    if (*p != static_cast<char>(0xE2)) {
      copy(run, p);
      putEscape(htmlEscape(*p));
      run = p + 1;
    } else if (isLineSeparator(p, end)) {
      copy(run, p);
      putEscape(separatorEscape(p));
      run = p + 3;
    }
  }
  void stringEnd(const char* p) { copy(run, p + 1); }
  void scalar(const char* begin, const char* after) {
    layout.beginToken(*this);
    copy(begin, after);
  }

  // A value read in pieces (TokensInPieces): before the buffer slides, the
  // string still being written goes out up to the bytes that are kept;
  // after it, the held pointers follow the bytes.
  void sliding(const char* keep, bool inString) {
    if (run == nullptr || run < keep) {
      if (inString) copy(run, keep);
      run = keep;
    }
  }
  void slid(std::size_t shift, const char* horizon) {
    run -= shift;
    end = horizon;
  }

  Encoder* e;
  char* out;
  char* limit;
  TokenLayout layout;
  std::size_t fixed;  // the line feed and the prefix
  std::size_t unit;
  const char* line;
  std::size_t lineSize;
  const char* end;
  const char* run = nullptr;  // the bytes of the string from here on are not written yet
};

}  // namespace orvale::json::detail
