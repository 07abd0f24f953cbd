// Times as RFC 3339 date-time texts: read with their offsets and fractions,
// written in one form, in UTC.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvale/json/codec.h"

namespace orvale::json::detail {

namespace {

/// `count` digits at `at` as a number; false when one is not a digit.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool is(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

void put(std::string& out, long long value, int width) {
  std::string number = std::to_string(value);
  if (number.size() < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - number.size(), '0');
  out += number;
}

}  // namespace

bool parseTime(std::string_view text, ParsedTime& time) {
  using namespace std::chrono;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!digits(text, 0, 4, year) || !is(text, 4, '-') || !digits(text, 5, 2, month) || !is(text, 7, '-') ||
      !digits(text, 8, 2, day)) {
    return false;
  }
  if (!(is(text, 10, 'T') || is(text, 10, 't'))) return false;
  if (!digits(text, 11, 2, hour) || !is(text, 13, ':') || !digits(text, 14, 2, minute) || !is(text, 16, ':') ||
      !digits(text, 17, 2, second)) {
    return false;
  }
  // A leap second (:60) has no place on the system clock, which counts none.
  if (hour > 23 || minute > 59 || second > 59) return false;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return false;  // 2027-02-30, 2023-02-29, month 13
  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (is(text, at, '.')) {
    ++at;
    const std::size_t first = at;
    std::uint32_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;  // digits beyond nanoseconds are dropped
      scale /= 10;
      ++at;
    }
    if (at == first) return false;
  }
  int offset = 0;  // minutes east of UTC
  if (is(text, at, 'Z') || is(text, at, 'z')) {
    ++at;
  } else if (is(text, at, '+') || is(text, at, '-')) {
    int offsetHours = 0;
    int offsetMinutes = 0;
    if (!digits(text, at + 1, 2, offsetHours) || !is(text, at + 3, ':') || !digits(text, at + 4, 2, offsetMinutes) ||
        offsetHours > 23 || offsetMinutes > 59) {
      return false;
    }
    offset = (offsetHours * 60 + offsetMinutes) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return false;
  }
  if (at != text.size()) return false;
  time.seconds = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset);
  time.nanos = nanos;
  // The time is written back in UTC with a four-digit year: one that an
  // offset carries out of 0000 to 9999 could not be, so it is not read.
  constexpr sys_days first = std::chrono::year{0} / January / 1;
  constexpr sys_days beyond = std::chrono::year{10000} / January / 1;
  return time.seconds >= first && time.seconds < beyond;
}

bool formatTime(std::chrono::sys_seconds at, std::uint32_t nanos, int fractionDigits, std::string& out) {
  using namespace std::chrono;
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return false;
  const hh_mm_ss<seconds> clock{at - day};
  put(out, year, 4);
  out += '-';
  put(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  put(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  put(out, clock.hours().count(), 2);
  out += ':';
  put(out, clock.minutes().count(), 2);
  out += ':';
  put(out, clock.seconds().count(), 2);
  if (nanos != 0 && fractionDigits > 0) {
    std::string fraction;
    put(fraction, nanos, 9);
    fraction.resize(static_cast<std::size_t>(fractionDigits));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) {
      out += '.';
      out += fraction;
    }
  }
  out += 'Z';
  return true;
}

}  // namespace orvale::json::detail
