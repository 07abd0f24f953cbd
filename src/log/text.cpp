// Text forms of log values, the f-operations' format, quoting and time
// layouts.
#include <charconv>
#include <cstdlib>
#include <string>
#include <variant>

#include "log_internal.h"
#include "orvale/log/core.h"

namespace orvale::log {

namespace {

// Pads with zeros on the left up to width and never cuts: 7 at width 2 gives 07, 12345 at width 4
// stays whole. The sign is not counted in the width, so -5 at width 4 gives -0005.
void appendDigits(std::string& out, long long value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  const auto count = static_cast<int>(end - digits);
  if (count < width) out.append(static_cast<std::size_t>(width - count), '0');
  out.append(digits, end);
}

void appendOffset(std::string& out, long offsetSeconds, bool colon) {
  // The sign is written on its own because the hour part can lose it: -1800 has 0 hours and must
  // still give -0030.
  out += offsetSeconds < 0 ? '-' : '+';
  const long magnitude = std::labs(offsetSeconds);
  appendDigits(out, magnitude / 3600, 2);
  if (colon) out += ':';
  // Seconds beyond the whole minute are dropped. For 12600 the hours are 3 and the rest, 1800, is
  // 30 minutes: +0330.
  appendDigits(out, (magnitude % 3600) / 60, 2);
}

}  // namespace

std::string textOf(const Value& value) {
  std::string out;
  detail::appendValue(out, value);
  return out;
}

namespace detail {

void appendInt(std::string& out, std::int64_t n) {
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion cannot run out
  // of room.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

void appendUint(std::string& out, std::uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

// NaN and infinity come out as words such as nan and inf, which is why the JSON formatter tests
// for them first.
void appendDouble(std::string& out, double x) {
  char digits[40];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, x);  // shortest round trip
  (void)ec;
  out.append(digits, end);
}

void appendValue(std::string& out, const Value& value) {
  std::visit(
      detail::Overloaded{[&](const std::string& s) { out += s; }, [&](const orvale::Error& e) { out += e.message; },
                         [&](bool b) { out += b ? "true" : "false"; }, [&](std::int64_t n) { appendInt(out, n); },
                         [&](std::uint64_t n) { appendUint(out, n); }, [&](double x) { appendDouble(out, x); }},
      value.variant());
}

// Values are used up in order by %v, %s, %d and %q; the first three write the same text, and %q
// quotes it. With 3 and a b, the format "%v of %q" gives 3 of "a b".
std::string formatMessage(std::string_view format, std::span<const Value> values) {
  std::string out;
  out.reserve(format.size() + 16 * values.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign at the very end has no verb and is plain text.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    switch (verb) {
      case '%':
        out += '%';
        break;
      case 'v':
      case 's':
      case 'd':
      case 'q':
        // A verb with no value left puts a visible mark in the message rather than failing.
        if (next == values.size()) {
          out += "(missing)";
        } else if (verb == 'q') {
          appendQuoted(out, textOf(values[next++]));
        } else {
          appendValue(out, values[next++]);
        }
        break;
      default:
        // An unknown verb uses up no value, so %x with the value 5 gives "%x 5".
        out += '%';
        out += verb;
        break;
    }
  }
  // Values without a verb are not lost: "done" with 1 and 2 gives "done 1 2".
  for (; next < values.size(); ++next) {
    out += ' ';
    appendValue(out, values[next]);
  }
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Unsigned, because a plain char may be negative: bytes from 0x80 up would then pass the test
    // for < 0x20 and be escaped, breaking UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

sys::CivilTime civilTime(Instant t) { return sys::localTime(sys::Instant{t.seconds, t.nanos}); }

void appendLayout(std::string& out, const sys::CivilTime& t, std::string_view layout) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const char c = layout[i];
    if (c != '%' || i + 1 == layout.size()) {
      out += c;
      continue;
    }
    const char verb = layout[i + 1];
    // Characters of the layout this token takes up; 0 means it is no token.
    std::size_t used = 2;
    switch (verb) {
      case 'Y':
        appendDigits(out, t.year, 4);
        break;
      case 'm':
        appendDigits(out, t.month, 2);
        break;
      case 'd':
        appendDigits(out, t.day, 2);
        break;
      case 'H':
        appendDigits(out, t.hour, 2);
        break;
      case 'M':
        appendDigits(out, t.minute, 2);
        break;
      case 'S':
        appendDigits(out, t.second, 2);
        break;
      case 'z':
        appendOffset(out, t.offsetSeconds, false);
        break;
      case 'Z':
        if (t.zone.empty()) {
          appendOffset(out, t.offsetSeconds, false);
        } else {
          out += t.zone;
        }
        break;
      case '%':
        out += '%';
        break;
      case ':':
        if (i + 2 < layout.size() && layout[i + 2] == 'z') {
          appendOffset(out, t.offsetSeconds, true);
          used = 3;
        } else {
          used = 0;
        }
        break;
      default:
        if (verb >= '1' && verb <= '9' && i + 2 < layout.size() && layout[i + 2] == 'f') {
          std::string nine;
          appendDigits(nine, t.nanos, 9);
          // The nanoseconds are padded to nine digits, then cut: 5000000 is 005000000, so %3f
          // writes 005.
          out.append(nine, 0, static_cast<std::size_t>(verb - '0'));
          used = 3;
        } else {
          used = 0;
        }
        break;
    }
    if (used == 0) {
      // The characters after the sign come round as ordinary text, so %5z is written as %5z.
      out += c;  // not a token: the percent sign stands for itself
    } else {
      // One less than the token's length, since the loop's own step adds the last one.
      i += used - 1;
    }
  }
}

void appendRfc3339(std::string& out, const sys::CivilTime& t) {
  appendLayout(out, t, "%Y-%m-%dT%H:%M:%S");
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    appendOffset(out, t.offsetSeconds, true);
  }
}

}  // namespace detail
}  // namespace orvale::log
