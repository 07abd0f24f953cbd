// The checks of a field's limits against a value just read, and their texts.
#include "orvale/json/detail/limits.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvale/json/codec.h"

namespace orvale::json::detail {

namespace {

// Turns a broken limit into a message, with an empty string meaning that the value passes. The
// numeric boundFault overloads share one template, which calls the compare overload for the
// value's type on each bound that is set. An integer is never converted to double on the way, so
// large values compare exactly. textFault tests lengths before the pattern, while countFault and
// duplicateFault word counts and positions handed to them.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Both powers are exact doubles, unlike the largest 64-bit integers, so the range tests use >=
// against the first value past the range.
constexpr double kTwoTo64 = 18446744073709551616.0;

template <class A, class B>
int sign(A a, B b) {
  // A NaN on either side makes both comparisons false and gives 0, as for equal values.
  return a < b ? -1 : (b < a ? 1 : 0);
}

/// The sign of `whole` less `d` for a whole number within [low, high): the
/// whole parts first, then the fraction.
template <class W>
int compareWithDouble(W whole, double d) {
  const double part = std::trunc(d);
  // The cast is undefined outside W's range, so callers rule out NaN and doubles beyond it first.
  const auto wholePart = static_cast<W>(part);
  // Comparing as integers tells 9007199254740993 from 9007199254740992.0, which would be equal as
  // doubles.
  if (whole != wholePart) return sign(whole, wholePart);
  const double fraction = d - part;
  // Truncation goes toward zero, so the fraction has d's sign: 3 against 3.5 gives -1, -3 against
  // -3.5 gives 1.
  return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

// Reports the first broken bound only. Equality passes an inclusive bound and breaks an exclusive
// one: 5 with exclusiveMinimum 5 gives "must be above 5".
template <class V>
std::string boundFaultOf(V value, const Limits& limits) {
  if (limits.minimum && compare(value, *limits.minimum) < 0) return "must be at least " + boundText(*limits.minimum);
  if (limits.exclusiveMinimum && compare(value, *limits.exclusiveMinimum) <= 0) {
    return "must be above " + boundText(*limits.exclusiveMinimum);
  }
  if (limits.maximum && compare(value, *limits.maximum) > 0) return "must be at most " + boundText(*limits.maximum);
  if (limits.exclusiveMaximum && compare(value, *limits.exclusiveMaximum) >= 0) {
    return "must be below " + boundText(*limits.exclusiveMaximum);
  }
  return {};
}

std::string counted(std::size_t count, std::string_view what) {
  std::string text = std::to_string(count);
  text += ' ';
  text += what;
  if (count != 1) text += 's';
  return text;
}

/// The characters of `text`: its UTF-8 characters, and each byte that begins
/// none.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    // Bytes that cannot lead a UTF-8 sequence, such as 0x80 or 0xC0, keep length 1.
    if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
    }
    // The size test comes first so that a sequence cut off by the end of the text is not read past
    // it.
    bool whole = i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0u) == 0x80u;
    }
    // A broken sequence advances one byte: E2 82 41 counts as three characters, E2 82 AC as one.
    i += whole ? length : 1;
    ++count;
  }
  return count;
}

}  // namespace

int compare(std::int64_t value, const Bound& bound) {
  switch (bound.kind()) {
    case Bound::signedKind:
      return sign(value, bound.whole());
    case Bound::unsignedKind:
      // The negative case must go first, as the cast would turn -1 into 18446744073709551615.
      return value < 0 ? -1 : sign(static_cast<std::uint64_t>(value), bound.unsignedWhole());
    case Bound::floatingKind:
      break;
  }
  const double d = bound.floating();
  if (std::isnan(d)) return 0;
  if (d >= kTwoTo63) return -1;
  // Strictly less, because -2^63 itself fits the type.
  if (d < -kTwoTo63) return 1;
  return compareWithDouble(value, d);
}

int compare(std::uint64_t value, const Bound& bound) {
  switch (bound.kind()) {
    case Bound::signedKind:
      return bound.whole() < 0 ? 1 : sign(value, static_cast<std::uint64_t>(bound.whole()));
    case Bound::unsignedKind:
      return sign(value, bound.unsignedWhole());
    case Bound::floatingKind:
      break;
  }
  const double d = bound.floating();
  if (std::isnan(d)) return 0;
  if (d >= kTwoTo64) return -1;
  if (d < 0) return 1;
  return compareWithDouble(value, d);
}

int compare(double value, const Bound& bound) {
  switch (bound.kind()) {
    case Bound::signedKind:
      // The operands are swapped and the sign turned back: 2.5 against 3 compares 3 with 2.5, gets
      // 1 and returns -1.
      return -compare(bound.whole(), Bound(value));
    case Bound::unsignedKind:
      return -compare(bound.unsignedWhole(), Bound(value));
    case Bound::floatingKind:
      break;
  }
  return sign(value, bound.floating());
}

std::string boundText(const Bound& bound) {
  switch (bound.kind()) {
    case Bound::signedKind:
      return std::to_string(bound.whole());
    case Bound::unsignedKind:
      return std::to_string(bound.unsignedWhole());
    case Bound::floatingKind:
      break;
  }
  char text[kDoubleText];
  return std::string(text, formatDouble(bound.floating(), text));
}

std::string boundFault(std::int64_t value, const Limits& limits) { return boundFaultOf(value, limits); }
std::string boundFault(std::uint64_t value, const Limits& limits) { return boundFaultOf(value, limits); }
std::string boundFault(double value, const Limits& limits) { return boundFaultOf(value, limits); }

std::string textFault(std::string_view text, const Limits& limits) {
  // The text is walked only when a length limit is set.
  if (limits.minLength || limits.maxLength) {
    const std::size_t count = characters(text);
    if (limits.minLength && count < *limits.minLength) {
      return "must be at least " + counted(*limits.minLength, "character") + " long";
    }
    if (limits.maxLength && count > *limits.maxLength) {
      return "must be at most " + counted(*limits.maxLength, "character") + " long";
    }
  }
  if (!limits.pattern.empty()) {
    Result<bool> matched = patternMatches(limits.pattern.text(), text);
    // A pattern that is not accepted or does not compile is reported as the field's fault.
    if (!matched) return std::move(matched.error().message);
    // The match may lie anywhere in the text, so the pattern "b" accepts "abc".
    if (!*matched) return "must match " + std::string(limits.pattern.text());
  }
  return {};
}

std::string countFault(std::size_t count, const std::optional<std::size_t>& least,
                       const std::optional<std::size_t>& most, std::string_view what) {
  if (least && count < *least) return "must hold at least " + counted(*least, what);
  if (most && count > *most) return "must hold at most " + counted(*most, what);
  return {};
}

// Gives 0 for anything but an object. Names are not compared, so a repeated name counts each time.
std::size_t countMembers(std::string_view object) {
  Decoder d(object, nullptr);
  std::size_t count = 0;
  if (d.kind() != Kind::object || !d.enterObject()) return 0;
  do {
    (void)d.key();
    d.skipValue();
    ++count;
  } while (d.nextMember());
  return count;
}

// The later position is named first: 0 and 2 give "[2] equals [0]".
std::string duplicateFault(std::size_t first, std::size_t second) {
  return "must hold no element twice: [" + std::to_string(second) + "] equals [" + std::to_string(first) + "]";
}

}  // namespace orvale::json::detail
