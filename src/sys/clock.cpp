#include <time.h>

#include "sys/sys.h"

namespace orvale::sys {

Instant now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

CivilTime localTime(Instant t) {
  // localtime_r does not promise to read TZ again; tzset does, so a zone
  // changed by a test or an embedding program takes effect.
  ::tzset();
  time_t secs = static_cast<time_t>(t.seconds);
  tm parts{};
  ::localtime_r(&secs, &parts);
  CivilTime out;
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.nanos = t.nanos;
  if (parts.tm_zone != nullptr) out.zone = parts.tm_zone;
  // A zone written as an offset ("<+0530>-5:30") has no abbreviation of its
  // own; the C library then reports the offset text as its name.
  if (!out.zone.empty() && (out.zone[0] == '+' || out.zone[0] == '-')) out.zone.clear();
  out.offsetSeconds = parts.tm_gmtoff;
  return out;
}

}  // namespace orvale::sys
