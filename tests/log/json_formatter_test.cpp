/*
 * Checks the JSON line that JSONFormatter builds from an entry, first with default settings and
 * then with its settings changed. Rows compare whole lines, so key order, escaping and the final
 * line feed are all part of what is tested. Caller fields share the top-level object with the
 * level, message and time keys, and much of the file pins down what happens when their names
 * collide. A ZoneGuard fixes the zone wherever a time is printed.
 */
#include "orvale/log/json_formatter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "log_test_support.h"

namespace orvale::log {
namespace {

using testing::kAt;
using testing::makeEntry;
using testing::ZoneGuard;

// The streamed out.error() is evaluated only when the check fails, so it is not read on a
// successful result. A failure then returns an empty string, which makes the caller's comparison
// fail as well.
std::string line(const JSONFormatter& formatter, const Entry& entry) {
  const Result<std::string> out = formatter.Format(entry);
  EXPECT_TRUE(out.has_value()) << out.error().message;
  return out.value_or("");
}

TEST(JSONFormatter, ExampleLine) {
  const ZoneGuard zone("CET-1");
  const Entry entry = makeEntry(ErrorLevel,
                                "the function recevied by AdapterSDK.Run should return only one int value: \n"
                                "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)",
                                {{"logger", "Default Kestrune Scan Mode"}});
  // The j delimiter is needed because the text contains a parenthesis followed by a quote, which
  // would end a plain raw string. Inside the raw parts \n is the two-character JSON escape; the
  // last ordinary literal adds the real line feed.
  EXPECT_EQ(line(JSONFormatter(), entry),
            R"j({"level":"error","logger":"Default Kestrune Scan Mode","msg":"the function recevied by )j"
            R"j(AdapterSDK.Run should return only one int value: \n\tfunc adapterFn(data )j"
            R"j(TypeOfTheSecondArgReceivedByNew) (exitCode int)","time":"2024-03-05T14:07:09+01:00"})j"
            "\n");
}

TEST(JSONFormatter, DefaultLines) {
  struct Case {
    const char* name;
    const char* zone;
    Entry entry;
    std::string line;
  };
  const Case kCases[] = {
      {"UTC", "UTC0", makeEntry(InfoLevel, "m", {{"logger", "n"}}),
       R"({"level":"info","logger":"n","msg":"m","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"zero offset under another name", "GMT0", makeEntry(InfoLevel, "m"),
       R"({"level":"info","msg":"m","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"offset with minutes", "<-0930>9:30", makeEntry(InfoLevel, "m"),
       R"({"level":"info","msg":"m","time":"2024-03-05T03:37:09-09:30"})"
       "\n"},
      {"HTML characters", "UTC0", makeEntry(WarnLevel, "<b>&"),
       R"({"level":"warning","msg":"\u003cb\u003e\u0026","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"invalid byte, CR LF, final line feed", "UTC0", makeEntry(ErrorLevel, "a\xff\r\nb\n"),
       R"({"level":"error","msg":"a\ufffd\r\nb\n","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"level above trace", "UTC0", makeEntry(static_cast<Level>(7), ""),
       R"({"level":"unknown","msg":"","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"keys in byte order", "UTC0", makeEntry(DebugLevel, "m", {{"b", "2"}, {"B", "1"}, {"ab", "3"}, {"a", "0"}}),
       R"({"B":"1","a":"0","ab":"3","b":"2","level":"debug","msg":"m","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"value kinds", "UTC0",
       makeEntry(InfoLevel, "m",
                 {{"bool", false},
                  {"err", orvale::Error{"open x: <gone>"}},
                  {"i", -3},
                  {"u", 18446744073709551615ull},
                  {"x", 0.25},
                  {"big", 1e21}}),
       R"({"big":1e+21,"bool":false,"err":"open x: \u003cgone\u003e","i":-3,"level":"info","msg":"m",)"
       R"("time":"2024-03-05T13:07:09Z","u":18446744073709551615,"x":0.25})"
       "\n"},
      {"field named msg", "UTC0", makeEntry(InfoLevel, "real", {{"msg", "caller's"}}),
       R"({"fields.msg":"caller's","level":"info","msg":"real","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"field named level replaces fields.level", "UTC0",
       makeEntry(InfoLevel, "m", {{"fields.level", "lost"}, {"level", "kept"}}),
       R"({"fields.level":"kept","level":"info","msg":"m","time":"2024-03-05T13:07:09Z"})"
       "\n"},
      {"every reserved key", "UTC0", makeEntry(InfoLevel, "m", {{"time", 1}, {"msg", 2}, {"level", 3}}),
       R"({"fields.level":3,"fields.msg":2,"fields.time":1,"level":"info","msg":"m","time":"2024-03-05T13:07:09Z"})"
       "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ZoneGuard zone(c.zone);
    EXPECT_EQ(line(JSONFormatter(), c.entry), c.line);
  }
}

TEST(JSONFormatter, NonFiniteNumberFailsTheLine) {
  const ZoneGuard zone("UTC0");
  // JSON has no form for infinity, so the whole line is refused and the error names the field at
  // fault.
  const Result<std::string> out =
      JSONFormatter().Format(makeEntry(InfoLevel, "m", {{"ratio", std::numeric_limits<double>::infinity()}}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, R"(failed to marshal fields to JSON, field "ratio": inf is not a finite number)");
}

TEST(JSONFormatter, OtherSettings) {
  const ZoneGuard zone("CET-1");
  // The field "msg" clashes with the message key on purpose, so the rows also show how a setting
  // affects the renaming.
  const Entry entry = makeEntry(ErrorLevel, "m", {{"logger", "n"}, {"msg", "x"}});
  struct Case {
    const char* name;
    JSONFormatter formatter;
    std::string line;
  };
  // Applies one change to a default formatter and returns it by value, so each row differs from
  // the defaults in that setting alone.
  auto with = [](auto set) {
    JSONFormatter f;
    set(f);
    return f;
  };
  // In the time layout %3f cuts 123456789 nanoseconds to 123, %% gives one percent sign and the
  // unknown %q passes through as written. Nesting under DataKey lets the field keep the name
  // "msg", since it no longer shares an object with the message. Mapping msg to "message" frees
  // the name in the same way, and "@t" sorts first because @ precedes the letters.
  const Case kCases[] = {
      {"time layout", with([](JSONFormatter& f) { f.TimestampFormat = "%d.%m.%Y %H:%M:%S.%3f %Z %z %:z %% %q"; }),
       R"({"fields.msg":"x","level":"error","logger":"n","msg":"m","time":"05.03.2024 14:07:09.123 CET +0100 +01:00 % %q"})"
       "\n"},
      {"no time", with([](JSONFormatter& f) { f.DisableTimestamp = true; }),
       R"({"fields.msg":"x","level":"error","logger":"n","msg":"m"})"
       "\n"},
      {"HTML escaping stays on", with([](JSONFormatter& f) { f.DisableHTMLEscape = true; }),
       R"({"fields.msg":"x","level":"error","logger":"n","msg":"m","time":"2024-03-05T14:07:09+01:00"})"
       "\n"},
      {"fields nested", with([](JSONFormatter& f) { f.DataKey = "data"; }),
       R"({"data":{"logger":"n","msg":"x"},"level":"error","msg":"m","time":"2024-03-05T14:07:09+01:00"})"
       "\n"},
      {"reserved keys renamed", with([](JSONFormatter& f) {
         f.FieldMap = {{"msg", "message"}, {"time", "@t"}};
       }),
       R"({"@t":"2024-03-05T14:07:09+01:00","level":"error","logger":"n","message":"m","msg":"x"})"
       "\n"},
      {"pretty", with([](JSONFormatter& f) { f.PrettyPrint = true; }),
       "{\n  \"fields.msg\": \"x\",\n  \"level\": \"error\",\n  \"logger\": \"n\",\n  \"msg\": \"m\",\n"
       "  \"time\": \"2024-03-05T14:07:09+01:00\"\n}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line(c.formatter, entry), c.line);
  }

  JSONFormatter nestedClash;
  // Here the nesting key itself collides with the message key, so the whole nested object moves to
  // "fields.msg".
  nestedClash.DataKey = "msg";
  nestedClash.DisableTimestamp = true;
  EXPECT_EQ(line(nestedClash, makeEntry(InfoLevel, "m", {{"k", 1}})),
            R"({"fields.msg":{"k":1},"level":"info","msg":"m"})"
            "\n");
  JSONFormatter renamedClash;
  // Clashes are judged by the names after mapping: the caller's "severity" has to move, while
  // "level" is now free and stays.
  renamedClash.FieldMap = {{"level", "severity"}};
  renamedClash.DisableTimestamp = true;
  EXPECT_EQ(line(renamedClash, makeEntry(InfoLevel, "m", {{"severity", "high"}, {"level", "low"}})),
            R"({"fields.severity":"high","level":"low","msg":"m","severity":"info"})"
            "\n");
}

}  // namespace
}  // namespace orvale::log
