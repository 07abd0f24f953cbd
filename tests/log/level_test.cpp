/*
 * Checks the level names, their numbering and the parsing of text back into a level, using tables
 * of inputs and exact results.
 */
#include "orvale/log/level.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvale::log {
namespace {

TEST(Level, TextOfEveryNumber) {
  struct Case {
    std::uint32_t number;
    std::string_view text;
  };
  // Numbers past 6 give "unknown", up to the largest 32-bit value, so a level cast from an
  // arbitrary number still has a text.
  constexpr Case kCases[] = {{0, "panic"}, {1, "fatal"}, {2, "error"},   {3, "warning"},  {4, "info"},
                             {5, "debug"}, {6, "trace"}, {7, "unknown"}, {42, "unknown"}, {4294967295u, "unknown"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(toString(static_cast<Level>(c.number)), c.text);
  }
}

TEST(Level, AllLevelsMostSevereFirst) {
  const std::array<Level, 7> expected{PanicLevel, FatalLevel, ErrorLevel, WarnLevel, InfoLevel, DebugLevel, TraceLevel};
  EXPECT_EQ(AllLevels, expected);
  // A level's position in AllLevels equals its number, so reordering the array or renumbering the
  // levels breaks this check.
  for (std::uint32_t i = 0; i < AllLevels.size(); ++i) EXPECT_EQ(number(AllLevels[i]), i);
}

TEST(Level, ParseIgnoresCaseAndTakesBothWarningSpellings) {
  struct Case {
    std::string_view text;
    Level level;
  };
  constexpr Case kCases[] = {{"panic", PanicLevel}, {"FATAL", FatalLevel},  {"Error", ErrorLevel},
                             {"warn", WarnLevel},   {"WARNING", WarnLevel}, {"wArNiNg", WarnLevel},
                             {"info", InfoLevel},   {"Debug", DebugLevel},  {"TrAcE", TraceLevel}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Result<Level> parsed = ParseLevel(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.level);
  }
}

TEST(Level, ParseRefusesOtherTexts) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The whole text has to match: a leading space or an extra letter is refused, and so are digits.
  // "unknown" is refused too, although toString returns it, so that text does not round-trip. The
  // message quotes the input with quotes and line feeds escaped.
  constexpr Case kCases[] = {
      {"", R"(not a valid log level: "")"},           {"warnings", R"(not a valid log level: "warnings")"},
      {" info", R"(not a valid log level: " info")"}, {"unknown", R"(not a valid log level: "unknown")"},
      {"4", R"(not a valid log level: "4")"},         {"say \"hi\"\n", R"(not a valid log level: "say \"hi\"\n")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Result<Level> parsed = ParseLevel(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

}  // namespace
}  // namespace orvale::log
