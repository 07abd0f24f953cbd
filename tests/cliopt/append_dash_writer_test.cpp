/*
 * Checks the writer that turns a leading "  -" into "  --" before passing text on. The table
 * covers which writes are changed; the second test covers what the caller is told when the output
 * beneath fails or reports too little.
 */
#include "orvale/cliopt/append_dash_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/recording_output.h"

namespace orvale::cliopt {
namespace {

using orvale::testing::RecordingOutput;

struct DashCase {
  const char* name;
  std::string_view in;
  std::string_view out;
};

// A write is changed when its first three bytes are two spaces and a hyphen, and nothing after
// them is looked at. So "  --name" gains a third hyphen, and a "  -y" on a second line stays.
constexpr DashCase kCases[] = {
    {"usage entry", "  -debug\n    \tSet the logging level to DEBUG.\n",
     "  --debug\n    \tSet the logging level to DEBUG.\n"},
    {"short usage entry", "  -x\tHelp.\n", "  --x\tHelp.\n"},
    {"header", "Usage of PROGRAM:\n", "Usage of PROGRAM:\n"},
    {"message", "flag provided but not defined: -verbose\n", "flag provided but not defined: -verbose\n"},
    {"exactly the three bytes", "  -", "  --"},
    {"two spaces", "  ", "  "},
    {"one space and a hyphen", " -x", " -x"},
    {"three spaces", "   -x", "   -x"},
    {"empty", "", ""},
    {"only the start counts", "x\n  -y\n", "x\n  -y\n"},
    {"already two hyphens", "  --name", "  ---name"},
};

TEST(AppendDashWriter, RewritesOnlyWritesThatBeginWithAnEntry) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingOutput under;
    AppendDashWriter writer(under);
    const auto written = writer.write(c.in);
    ASSERT_TRUE(written.has_value());
    // The count is of the caller's bytes: "  -" reports 3 although 4 bytes went on.
    EXPECT_EQ(*written, c.in.size());
    // One write in, one write out: an entry is never split.
    EXPECT_EQ(under.writes, std::vector<std::string>{std::string(c.out)});
  }
}

TEST(AppendDashWriter, ReportsFullLengthWhateverTheUnderlyingOutputSays) {
  RecordingOutput failing;
  failing.failure = Error{"write /dev/stderr: broken pipe"};
  RecordingOutput shortCount;
  shortCount.reportedCount = 1;
  for (RecordingOutput* under : {&failing, &shortCount}) {
    const auto writer = appendDashWriter(*under);
    for (std::string_view in : {"  -name string\n", "Usage of x:\n"}) {
      const auto written = writer->write(in);
      ASSERT_TRUE(written.has_value()) << in;
      EXPECT_EQ(*written, in.size()) << in;
    }
    // Exactly two writes: neither the failure nor the count of 1 brings a retry or stops the
    // second text.
    EXPECT_EQ(under->writes, (std::vector<std::string>{"  --name string\n", "Usage of x:\n"}));
  }
}

}  // namespace
}  // namespace orvale::cliopt
