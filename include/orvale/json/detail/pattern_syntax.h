// The syntax a declared pattern may use: the part of the regular expression
// language that the linear-time engine the runtime matches with and the
// ECMA-262 engines of JSON Schema validators (in their Unicode mode) read
// alike, and that Python's re reads alike too, but for `$` before a final
// line feed (README: "Patterns"). Checked at compile time by json::Pattern,
// and by json::checkPattern at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvale::json::detail {

/// Where a pattern leaves the accepted syntax: `reason` empty when it does
/// not; else the byte offset of the fault and what is wrong there.
struct PatternFault {
  std::size_t at = 0;
  std::string_view reason = {};
  [[nodiscard]] constexpr bool ok() const { return reason.empty(); }
};

/// The most a bounded repetition counts, which the counts of repetitions
/// nested in one another may not exceed multiplied either, and the most the
/// pattern may grow to with its repetitions written out (a class counts
/// kClassWeight): the engine compiles every pattern within them.
inline constexpr std::uint32_t kMostRepeat = 1000;
inline constexpr std::uint32_t kMostExpanded = 10000;
inline constexpr std::uint32_t kClassWeight = 8;
inline constexpr int kMostNesting = 100;

class PatternParser {
 public:
  constexpr explicit PatternParser(std::string_view text) : text_(text) {}

  constexpr PatternFault run() {
    std::uint32_t size = 0;
    std::uint32_t nested = 1;
    if (!alternatives(size, nested, 0)) return fault_;
    if (pos_ != text_.size()) return fail(pos_, "a closing parenthesis without its opening one");
    if (size > kMostExpanded) return fail(0, "too large: more than 10000 atoms with its repetitions written out");
    return {};
  }

 private:
  static constexpr std::string_view kSyntax = "^$\\.|?*+()[]{}";

  constexpr PatternFault fail(std::size_t at, std::string_view reason) {
    fault_ = PatternFault{at, reason};
    return fault_;
  }
  constexpr bool failed(std::size_t at, std::string_view reason) {
    fail(at, reason);
    return false;
  }
  [[nodiscard]] constexpr bool atEnd() const { return pos_ >= text_.size(); }
  [[nodiscard]] constexpr char peek() const { return text_[pos_]; }

  static constexpr std::uint32_t saturate(std::uint64_t n) {
    return n > kMostExpanded + 1 ? kMostExpanded + 1 : static_cast<std::uint32_t>(n);
  }

  // alternative ('|' alternative)*; the sizes of all alternatives add up.
  // `nested`: the largest product of counted repetitions found inside.
  constexpr bool alternatives(std::uint32_t& size, std::uint32_t& nested, int depth) {
    if (depth > kMostNesting) return failed(pos_, "groups nested more than 100 deep");
    std::uint64_t total = 0;
    while (true) {
      std::uint32_t one = 0;
      if (!sequence(one, nested, depth)) return false;
      total += one;
      if (atEnd() || peek() != '|') break;
      ++pos_;
    }
    size = saturate(total);
    return true;
  }

  constexpr bool sequence(std::uint32_t& size, std::uint32_t& nested, int depth) {
    std::uint64_t total = 0;
    while (!atEnd() && peek() != '|' && peek() != ')') {
      const char c = peek();
      if (c == '^' || c == '$') {
        ++pos_;
        if (!atEnd() && isQuantifierStart(peek())) return failed(pos_, "a repetition after an anchor");
        continue;
      }
      std::uint32_t atomSize = 0;
      std::uint32_t inner = 1;
      if (!atom(atomSize, inner, depth)) return false;
      if (!quantifier(atomSize, inner)) return false;
      if (inner > nested) nested = inner;
      total += atomSize;
    }
    size = saturate(total);
    return true;
  }

  static constexpr bool isQuantifierStart(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  constexpr bool atom(std::uint32_t& size, std::uint32_t& nested, int depth) {
    const std::size_t start = pos_;
    const char c = peek();
    if (c == '(') {
      ++pos_;
      if (!atEnd() && peek() == '?') {
        if (text_.substr(pos_, 2) != "?:") return failed(start, "a group other than (...) and (?:...)");
        pos_ += 2;
      }
      if (!alternatives(size, nested, depth + 1)) return false;
      if (atEnd() || peek() != ')') return failed(start, "an opening parenthesis without its closing one");
      ++pos_;
      size = saturate(std::uint64_t{size} + 1);
      return true;
    }
    if (c == '[') return characterClass(size);
    if (c == '\\') {
      std::uint32_t ignored = 0;
      if (!escape(ignored, false)) return false;
      size = 1;
      return true;
    }
    if (c == '.') return failed(start, "the any-character dot (engines differ on the line ends it skips): use a class");
    if (isQuantifierStart(c)) return failed(start, "a repetition with nothing before it to repeat");
    if (c == ']' || c == '}') return failed(start, "a closing bracket or brace without its opening one: escape it");
    std::uint32_t ignored = 0;
    if (!literal(ignored)) return false;
    size = 1;
    return true;
  }

  // One character as written, UTF-8 decoded: its code point.
  constexpr bool literal(std::uint32_t& cp) {
    const auto lead = static_cast<unsigned char>(peek());
    std::size_t length = 1;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return failed(pos_, "a byte that begins no UTF-8 character");
    }
    if (text_.size() - pos_ < length) return failed(pos_, "a UTF-8 character cut short");
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[pos_ + i]);
      if ((next & 0xC0u) != 0x80u) return failed(pos_, "a UTF-8 character cut short");
      cp = (cp << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      return failed(pos_, "a byte sequence that is no UTF-8 character");
    }
    pos_ += length;
    return true;
  }

  // '\' and one of the syntax characters, '/', n, r or t ('-' too in a class).
  constexpr bool escape(std::uint32_t& cp, bool inClass) {
    const std::size_t start = pos_;
    ++pos_;
    if (atEnd()) return failed(start, "a backslash at the end");
    const char e = peek();
    ++pos_;
    if (kSyntax.find(e) != std::string_view::npos || e == '/' || (inClass && e == '-')) {
      cp = static_cast<unsigned char>(e);
      return true;
    }
    if (e == 'n' || e == 'r' || e == 't') {
      cp = e == 'n' ? 0x0Au : e == 'r' ? 0x0Du : 0x09u;
      return true;
    }
    return failed(start,
                  "an escape other than of a syntax character, / or - (in a class), \\n, \\r and \\t "
                  "(\\d, \\w, \\s and \\b mean other characters to other engines)");
  }

  constexpr bool characterClass(std::uint32_t& size) {
    const std::size_t start = pos_;
    ++pos_;
    if (!atEnd() && peek() == '^') ++pos_;
    bool first = true;
    while (true) {
      if (atEnd()) return failed(start, "a class without its closing bracket");
      const char c = peek();
      if (c == ']') {
        if (first) return failed(start, "an empty class (engines read [] and []...] apart)");
        ++pos_;
        break;
      }
      std::uint32_t low = 0;
      const std::size_t itemStart = pos_;
      if (!classCharacter(low, first)) return false;
      if (!atEnd() && peek() == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] != ']') {
        ++pos_;
        std::uint32_t high = 0;
        if (peek() == '-') return failed(pos_, "a hyphen as a range's end: escape it");
        if (!classCharacter(high, false)) return false;
        if (high < low) return failed(itemStart, "a range whose end comes before its start");
      }
      first = false;
    }
    size = kClassWeight;
    return true;
  }

  constexpr bool classCharacter(std::uint32_t& cp, bool first) {
    const char c = peek();
    if (c == '\\') return escape(cp, true);
    if (c == '[') return failed(pos_, "an opening bracket in a class: escape it");
    if (c == '-' && !first && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == ']')) {
      return failed(pos_, "a hyphen in a class that is neither first, last nor a range's: escape it");
    }
    return literal(cp);
  }

  // After an atom: *, +, ?, {n}, {n,} or {n,m}, each maybe followed by ?.
  // `nested` grows by a count (the most, or the least when unbounded).
  constexpr bool quantifier(std::uint32_t& size, std::uint32_t& nested) {
    if (atEnd()) return true;
    const std::size_t start = pos_;
    const char c = peek();
    std::uint64_t times = 1;
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      times = c == '+' ? 2 : 1;
    } else if (c == '{') {
      ++pos_;
      std::uint32_t low = 0;
      if (!count(low)) return failed(start, "a brace that opens no repetition {n}, {n,} or {n,m}: escape it");
      std::uint32_t high = low;
      bool bounded = true;
      if (!atEnd() && peek() == ',') {
        ++pos_;
        if (!atEnd() && peek() == '}') {
          bounded = false;
        } else if (!count(high)) {
          return failed(start, "a brace that opens no repetition {n}, {n,} or {n,m}: escape it");
        }
      }
      if (atEnd() || peek() != '}')
        return failed(start, "a brace that opens no repetition {n}, {n,} or {n,m}: escape it");
      ++pos_;
      if (low > kMostRepeat || high > kMostRepeat) return failed(start, "a repetition count above 1000");
      if (bounded && high < low) return failed(start, "a repetition whose most comes before its least");
      const std::uint64_t counted = std::uint64_t{nested} * ((bounded ? high : low) == 0 ? 1 : (bounded ? high : low));
      if (counted > kMostRepeat) {
        return failed(start, "repetitions nested in one another whose counts multiply to more than 1000");
      }
      nested = static_cast<std::uint32_t>(counted);
      times = bounded ? high : std::uint64_t{low} + 1;
      if (times == 0) times = 1;
    } else {
      return true;
    }
    if (!atEnd() && peek() == '?') ++pos_;  // the lazy form: the same texts match
    if (!atEnd() && isQuantifierStart(peek())) return failed(pos_, "a repetition of a repetition: group the first");
    size = saturate(size * times);
    return true;
  }

  constexpr bool count(std::uint32_t& n) {
    const std::size_t start = pos_;
    n = 0;
    while (!atEnd() && peek() >= '0' && peek() <= '9') {
      if (n <= kMostRepeat) n = n * 10 + static_cast<std::uint32_t>(peek() - '0');
      ++pos_;
    }
    return pos_ != start;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  PatternFault fault_{};
};

/// Where `text` leaves the accepted pattern syntax, if it does.
[[nodiscard]] constexpr PatternFault patternFault(std::string_view text) { return PatternParser(text).run(); }

}  // namespace orvale::json::detail
