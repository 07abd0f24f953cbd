/*
 * Checks the exact text ConsoleFormatter and TextFormatter produce for a single entry. Most tests
 * pair an entry from makeEntry with its full expected line, and console() formats the entry into a
 * string to compare. Times are printed in local time, so a ZoneGuard has to be alive before Format
 * runs, or the expected hours would depend on the machine. Entries carry kAt unless a row gives
 * its own time.
 */
#include "orvale/log/formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "log_test_support.h"

namespace orvale::log {
namespace {

using testing::kAt;
using testing::makeEntry;
using testing::ZoneGuard;

// The line feed and tab must reach the output unchanged, with no second prefix on the continuation
// line.
constexpr const char* kFunctionError =
    "the function recevied by AdapterSDK.Run should return only one int value: \n"
    "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)";

// The ASSERT macros need a function returning void, hence EXPECT_TRUE. If Format fails, the caller
// gets an empty string, so its comparison fails too instead of reading an absent value.
std::string console(const Entry& entry, bool color) {
  const Result<std::string> line = ConsoleFormatter(color).Format(entry);
  EXPECT_TRUE(line.has_value());
  return line.value_or("");
}

TEST(ConsoleFormatter, ExampleLines) {
  // POSIX TZ offsets count westward, so CET-1 is one hour ahead of UTC and the 13:07:09 UTC of kAt
  // prints as 14:07:09.
  const ZoneGuard zone("CET-1");
  struct Case {
    const char* name;
    Entry entry;
    bool color;
    std::string line;
  };
  // Extras leave two spaces before the level, because their text " [a] [b] " ends in a space and
  // the usual separator follows. The colour codes wrap the level word alone; the colon stays
  // outside.
  const Case kCases[] = {
      {"start-up logger", makeEntry(ErrorLevel, "the load data should be a pointer value", {{"logger", "default"}}),
       false, "2024-03-05 14:07:09.1234 CET [default] ERROR: the load data should be a pointer value\n"},
      {"two physical lines", makeEntry(ErrorLevel, kFunctionError, {{"logger", "Default Kestrune Scan Mode"}}), false,
       "2024-03-05 14:07:09.1234 CET [Default Kestrune Scan Mode] ERROR: the function recevied by AdapterSDK.Run "
       "should return only one int value: \n\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)\n"},
      {"on a terminal", makeEntry(ErrorLevel, kFunctionError, {{"logger", "Default Kestrune Scan Mode"}}), true,
       "2024-03-05 14:07:09.1234 CET [Default Kestrune Scan Mode] \x1b[31mERROR\x1b[0m: the function recevied by "
       "AdapterSDK.Run should return only one int value: \n\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) "
       "(exitCode int)\n"},
      {"warning with extras", makeEntry(WarnLevel, "careful", {{"logger", "scan"}, {"extras", "a,b"}}), true,
       "2024-03-05 14:07:09.1234 CET [scan] [a] [b]  \x1b[33mWARNING\x1b[0m: careful\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console(c.entry, c.color), c.line);
  }
}

TEST(ConsoleFormatter, NameExtrasMessageAndFraction) {
  const ZoneGuard zone("CET-1");
  struct Case {
    const char* name;
    Entry entry;
    std::string line;
  };
  // A missing logger field gives [unknown], but an empty one stays []. Extras are split at commas
  // without trimming or dropping pieces, so "a," gives [a] []. The fraction is the nanoseconds
  // divided by 100000 and cut: 999990000 gives 9999 and 50000 gives 0000, so rounding cannot carry
  // into the seconds. A message already ending in a line feed gets no second one.
  const Case kCases[] = {
      {"no logger field", makeEntry(InfoLevel, "m"), "2024-03-05 14:07:09.1234 CET [unknown] INFO: m\n"},
      {"empty name", makeEntry(InfoLevel, "m", {{"logger", ""}}), "2024-03-05 14:07:09.1234 CET [] INFO: m\n"},
      {"name that is not text", makeEntry(InfoLevel, "m", {{"logger", 7}}),
       "2024-03-05 14:07:09.1234 CET [7] INFO: m\n"},
      {"empty extras", makeEntry(InfoLevel, "m", {{"logger", "n"}, {"extras", ""}}),
       "2024-03-05 14:07:09.1234 CET [n] []  INFO: m\n"},
      {"extras keep spaces", makeEntry(InfoLevel, "m", {{"logger", "n"}, {"extras", "a, b"}}),
       "2024-03-05 14:07:09.1234 CET [n] [a] [ b]  INFO: m\n"},
      {"extras keep empty pieces", makeEntry(InfoLevel, "m", {{"logger", "n"}, {"extras", "a,,b"}}),
       "2024-03-05 14:07:09.1234 CET [n] [a] [] [b]  INFO: m\n"},
      {"extras ending in a comma", makeEntry(InfoLevel, "m", {{"logger", "n"}, {"extras", "a,"}}),
       "2024-03-05 14:07:09.1234 CET [n] [a] []  INFO: m\n"},
      {"other fields not shown", makeEntry(InfoLevel, "m", {{"logger", "n"}, {"user", "x"}, {"count", 3}}),
       "2024-03-05 14:07:09.1234 CET [n] INFO: m\n"},
      {"empty message", makeEntry(InfoLevel, "", {{"logger", "n"}}), "2024-03-05 14:07:09.1234 CET [n] INFO: \n"},
      {"message ending in a line feed", makeEntry(InfoLevel, "m\n", {{"logger", "n"}}),
       "2024-03-05 14:07:09.1234 CET [n] INFO: m\n"},
      {"message with line feeds inside", makeEntry(InfoLevel, "a\n\nb", {{"logger", "n"}}),
       "2024-03-05 14:07:09.1234 CET [n] INFO: a\n\nb\n"},
      {"whole second", makeEntry(InfoLevel, "m", {{"logger", "n"}}, Instant{kAt.seconds, 0}),
       "2024-03-05 14:07:09.0000 CET [n] INFO: m\n"},
      {"fraction truncated, never carried",
       makeEntry(InfoLevel, "m", {{"logger", "n"}}, Instant{kAt.seconds, 999990000}),
       "2024-03-05 14:07:09.9999 CET [n] INFO: m\n"},
      {"small fraction", makeEntry(InfoLevel, "m", {{"logger", "n"}}, Instant{kAt.seconds, 50000}),
       "2024-03-05 14:07:09.0000 CET [n] INFO: m\n"},
      {"level above trace", makeEntry(static_cast<Level>(9), "m", {{"logger", "n"}}),
       "2024-03-05 14:07:09.1234 CET [n] UNKNOWN: m\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console(c.entry, false), c.line);
  }
}

TEST(ConsoleFormatter, ZoneAbbreviationOrOffset) {
  struct Case {
    const char* zone;
    std::string line;
  };
  // Angle brackets let a TZ name contain signs and digits. <+0530>-5:30 lies ahead of UTC, so
  // 13:07:09 becomes 18:37:09; <-0930>9:30 lies behind and gives 03:37:09.
  const Case kCases[] = {
      {"CET-1", "2024-03-05 14:07:09.1234 CET [n] INFO: m\n"},
      {"UTC0", "2024-03-05 13:07:09.1234 UTC [n] INFO: m\n"},
      {"<+0530>-5:30", "2024-03-05 18:37:09.1234 +0530 [n] INFO: m\n"},
      {"<-0800>8", "2024-03-05 05:07:09.1234 -0800 [n] INFO: m\n"},
      {"<-0930>9:30", "2024-03-05 03:37:09.1234 -0930 [n] INFO: m\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    // Built anew for each row, so one zone is undone before the next is set.
    const ZoneGuard zone(c.zone);
    EXPECT_EQ(console(makeEntry(InfoLevel, "m", {{"logger", "n"}}), false), c.line);
  }
}

TEST(ConsoleFormatter, ColourOnlyForSevereLevels) {
  struct Case {
    std::uint32_t level;
    std::string plain, coloured;
  };
  // Levels 0 to 2 are red and 3 is yellow; from 4 upward, asking for colour changes nothing.
  const Case kCases[] = {
      {0, "PANIC", "\x1b[31mPANIC\x1b[0m"},
      {1, "FATAL", "\x1b[31mFATAL\x1b[0m"},
      {2, "ERROR", "\x1b[31mERROR\x1b[0m"},
      {3, "WARNING", "\x1b[33mWARNING\x1b[0m"},
      {4, "INFO", "INFO"},
      {5, "DEBUG", "DEBUG"},
      {6, "TRACE", "TRACE"},
      {7, "UNKNOWN", "UNKNOWN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(colorfulLevel(false, static_cast<Level>(c.level)), c.plain);
    EXPECT_EQ(colorfulLevel(true, static_cast<Level>(c.level)), c.coloured);
  }
}

TEST(ConsoleFormatter, FieldHelpers) {
  const Fields data{{"logger", "scan"}, {"extras", 12}};
  EXPECT_EQ(getFieldWithDefault(data, "logger", "unknown"), Value("scan"));
  EXPECT_EQ(getFieldWithDefault(data, "missing", "unknown"), Value("unknown"));
  EXPECT_EQ(getExtraLoggerNameInfo(data), " [12] ");
  // Without extras the result is empty, not a space, which keeps a single space between name and
  // level in ordinary lines.
  EXPECT_EQ(getExtraLoggerNameInfo(Fields{{"logger", "scan"}}), "");
}

TEST(ConsoleFormatter, BuildsInTheLentBuffer) {
  const ZoneGuard zone("CET-1");
  Entry entry = makeEntry(InfoLevel, "m", {{"logger", "n"}});
  std::string scratch = "left over from the previous line";
  // The entry holds a bare pointer, so scratch must outlive the Format call. It starts non-empty
  // to show that old text does not leak into the line.
  entry.Buffer = &scratch;
  EXPECT_EQ(console(entry, false), "2024-03-05 14:07:09.1234 CET [n] INFO: m\n");
}

TEST(TextFormatter, FieldsInKeyOrderQuotedWhenNeeded) {
  const ZoneGuard zone("CET-1");
  // Keys are given out of order to show the sorting. The empty value and those with a space or a
  // quote are quoted; 1, true and the message are not.
  const Entry entry =
      makeEntry(ErrorLevel, "went wrong", {{"d", true}, {"a", "1"}, {"b", "two words"}, {"c", ""}, {"e", "say \"x\""}});
  const Result<std::string> line = TextFormatter().Format(entry);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "2024-03-05T14:07:09+01:00 error: went wrong a=1 b=\"two words\" c=\"\" d=true e=\"say \\\"x\\\"\"\n");
}

}  // namespace
}  // namespace orvale::log
