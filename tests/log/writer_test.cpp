/*
 * Checks how a hook made by newWriter turns an entry into output: the form picks the writer and
 * its formatter, Levels() says which levels it takes, and Fire() formats the entry and writes it
 * out. A capturing buffer shows the exact writes, and an output that fails shows how errors come
 * back through the Result. The last case looks inside the hooks built for standard output.
 */
#include "orvale/log/writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "log_test_support.h"
#include "orvale/log/formatter.h"
#include "orvale/log/json_formatter.h"
#include "orvale/log/mock_logger.h"
#include "support/recording_output.h"
#include "sys/sys.h"

namespace orvale::log {
namespace {

using orvale::testing::RecordingOutput;
using testing::makeEntry;
using testing::ZoneGuard;
using Lines = std::vector<std::string>;

TEST(CommonWriter, LevelsUpToItsOwn) {
  struct Case {
    Level level;
    std::vector<Level> levels;
  };
  // A writer takes its own level and the more severe ones, so InfoLevel gives five. The cast value
  // 9 gives the full list, as TraceLevel does.
  const Case kCases[] = {
      {PanicLevel, {PanicLevel}},
      {InfoLevel, {PanicLevel, FatalLevel, ErrorLevel, WarnLevel, InfoLevel}},
      {DebugLevel, {PanicLevel, FatalLevel, ErrorLevel, WarnLevel, InfoLevel, DebugLevel}},
      {TraceLevel, {AllLevels.begin(), AllLevels.end()}},
      {static_cast<Level>(9), {AllLevels.begin(), AllLevels.end()}},
  };
  mockBuffered out;
  for (const Case& c : kCases) {
    SCOPED_TRACE(toString(c.level));
    EXPECT_EQ(newWriter(c.level, Form::console, out, false)->Levels(), c.levels);
  }
}

TEST(CommonWriter, FiresOneWritePerLine) {
  const ZoneGuard zone("CET-1");
  mockBuffered out;
  // The line feed inside the message shows that one Fire is one write: the console text keeps it
  // raw, JSON escapes it, and neither is split.
  Entry entry = makeEntry(ErrorLevel, "first\nsecond", {{"logger", "n"}});
  ASSERT_TRUE(newWriter(InfoLevel, Form::console, out, false)->Fire(entry).has_value());
  ASSERT_TRUE(newWriter(InfoLevel, Form::console, out, true)->Fire(entry).has_value());
  // A JSON line is never coloured.
  ASSERT_TRUE(newWriter(InfoLevel, Form::json, out, true)->Fire(entry).has_value());
  EXPECT_EQ(out.lines(), (Lines{"2024-03-05 14:07:09.1234 CET [n] ERROR: first\nsecond\n",
                                "2024-03-05 14:07:09.1234 CET [n] \x1b[31mERROR\x1b[0m: first\nsecond\n",
                                "{\"level\":\"error\",\"logger\":\"n\",\"msg\":\"first\\nsecond\","
                                "\"time\":\"2024-03-05T14:07:09+01:00\"}\n"}));
}

TEST(CommonWriter, FailuresAreReturned) {
  const ZoneGuard zone("UTC0");
  mockBuffered out;
  // JSON has no infinity, so formatting fails and Fire returns before it writes; the buffer stays
  // empty.
  Entry unencodable = makeEntry(InfoLevel, "m", {{"x", -std::numeric_limits<double>::infinity()}});
  const Result<> formatFailed = newWriter(InfoLevel, Form::json, out, false)->Fire(unencodable);
  ASSERT_FALSE(formatFailed.has_value());
  EXPECT_EQ(formatFailed.error().message,
            R"(failed to marshal fields to JSON, field "x": -inf is not a finite number)");
  EXPECT_TRUE(out.lines().empty());

  RecordingOutput broken = RecordingOutput::failingWith("write /dev/stdout: broken pipe");
  Entry entry = makeEntry(InfoLevel, "m");
  const Result<> writeFailed = newWriter(InfoLevel, Form::console, broken, false)->Fire(entry);
  ASSERT_FALSE(writeFailed.has_value());
  EXPECT_EQ(writeFailed.error().message, "write /dev/stdout: broken pipe");
}

TEST(SimpleWriter, TheMessageAloneAtEveryLevel) {
  mockBuffered out;
  // The bare form ignores both the level and the colour it is given here.
  const std::shared_ptr<Hook> bare = newWriter(InfoLevel, Form::bare, out, true);
  EXPECT_EQ(bare->Levels(), (std::vector<Level>{AllLevels.begin(), AllLevels.end()}));
  Entry plain = makeEntry(DebugLevel, "first\nsecond", {{"logger", "n"}});
  Entry ended = makeEntry(ErrorLevel, "ends in a line feed\n");
  ASSERT_TRUE(bare->Fire(plain).has_value());
  ASSERT_TRUE(bare->Fire(ended).has_value());
  // A message without a final line feed takes two writes, the text and then the line feed; one
  // that ends in it takes a single write. The logger field is not shown.
  EXPECT_EQ(out.lines(), (Lines{"first\nsecond", "\n", "ends in a line feed\n"}));

  RecordingOutput broken = RecordingOutput::failingWith("write /dev/stdout: broken pipe");
  const Result<> writeFailed = newWriter(InfoLevel, Form::bare, broken, false)->Fire(plain);
  ASSERT_FALSE(writeFailed.has_value());
  EXPECT_EQ(writeFailed.error().message, "write /dev/stdout: broken pipe");
}

TEST(NewConsoleWriter, WritesToStandardOutputColouredOnlyOnATerminal) {
  const std::shared_ptr<Hook> console = NewConsoleWriter(DebugLevel, Form::console);
  // The raw pointers from these casts are borrowed and hold only while the shared hook lives.
  const auto* writer = dynamic_cast<const commonWriter*>(console.get());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->w, &sys::standardOutput());
  EXPECT_EQ(writer->level, DebugLevel);
  const auto* formatter = dynamic_cast<const ConsoleFormatter*>(writer->formatter.get());
  ASSERT_NE(formatter, nullptr);
  // Descriptor 1 is standard output. Comparing with the answer for this run, not a fixed value,
  // lets the test hold both on a terminal and with output redirected.
  EXPECT_EQ(formatter->Color, sys::isTerminal(1));

  const std::shared_ptr<Hook> json = NewConsoleWriter(InfoLevel, Form::json);
  const auto* jsonWriter = dynamic_cast<const commonWriter*>(json.get());
  ASSERT_NE(jsonWriter, nullptr);
  EXPECT_NE(dynamic_cast<const JSONFormatter*>(jsonWriter->formatter.get()), nullptr);

  const std::shared_ptr<Hook> bare = NewConsoleWriter(InfoLevel, Form::bare);
  EXPECT_NE(dynamic_cast<const simpleWriter*>(bare.get()), nullptr);
}

}  // namespace
}  // namespace orvale::log
