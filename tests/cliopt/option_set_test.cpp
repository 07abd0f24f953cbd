/*
 * Tests registration, parsing and usage text of an option set against outputs kept in memory. Most
 * tests use AdapterOptions, which binds six options to a Values and sends the set's output through
 * a dash writer, so expected entries have two hyphens; tests that build their own set on a plain
 * output expect one. A large table drives the parameterized test, which checks for each row the
 * outcome, the six values, the output and the arguments left over.
 */
#include "orvale/cliopt/option_set.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "orvale/cliopt/append_dash_writer.h"
#include "support/recording_output.h"

namespace orvale::cliopt {
namespace {

using orvale::testing::RecordingOutput;
using Outcome = OptionSet::Outcome;

// Used both as the initial value in Values and as the registered default, so that a plain Values{}
// equals the state after registration.
constexpr const char* kDefaultName = "Default Kestrune Scan Mode";

// What the adapter's six options hold.
struct Values {
  bool model = false;
  bool debug = false;
  bool newLog = false;
  bool jsonLog = false;
  std::string stage;
  std::string name = kDefaultName;
  // Compares all six members, so a parse that changes an option it should leave alone fails its
  // case.
  friend bool operator==(const Values&, const Values&) = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to show both sides of a failed
  // comparison.
  friend void PrintTo(const Values& v, std::ostream* os) {
    *os << "{model=" << v.model << " debug=" << v.debug << " newLog=" << v.newLog << " jsonLog=" << v.jsonLog
        << " stage=\"" << v.stage << "\" name=\"" << v.name << "\"}";
  }
};

// The adapter's option table on a set whose output is a dash writer over
// memory, as standard error would see it.
struct AdapterOptions {
  AdapterOptions() {
    // Registration must overwrite whatever the targets held.
    values = Values{true, true, true, true, "junk", "junk"};
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which GoogleTest does
    // not allow in a constructor.
    EXPECT_TRUE(set.boolVar(&values.model, "model", false, "Print the schemas and types to stdout."));
    EXPECT_TRUE(set.boolVar(&values.debug, "debug", false, "Set the logging level to DEBUG."));
    EXPECT_TRUE(
        set.boolVar(&values.newLog, "new-log", false, "A temporary option, set the logs to json structure log."));
    EXPECT_TRUE(set.boolVar(&values.jsonLog, "json-log", false, "Set the logs to json structure log."));
    EXPECT_TRUE(set.stringVar(&values.stage, "stage", "", "Set the stage of current adapter."));
    EXPECT_TRUE(set.stringVar(&values.name, "name", kDefaultName, "Set adapter name."));
  }
  // The order of these members matters: dash refers to standardError and set is given dash, and
  // members are built in the order of declaration.
  RecordingOutput standardError;
  AppendDashWriter dash{standardError};
  OptionSet set{"PROGRAM", dash};
  Values values;
};

// Sorted by name, not in order of registration: "model" is registered first and comes third. A
// false or empty default is not mentioned, and only text options carry the word "string".
const std::vector<std::string> kUsageWrites = {
    "Usage of PROGRAM:\n",
    "  --debug\n    \tSet the logging level to DEBUG.\n",
    "  --json-log\n    \tSet the logs to json structure log.\n",
    "  --model\n    \tPrint the schemas and types to stdout.\n",
    "  --name string\n    \tSet adapter name. (default \"Default Kestrune Scan Mode\")\n",
    "  --new-log\n    \tA temporary option, set the logs to json structure log.\n",
    "  --stage string\n    \tSet the stage of current adapter.\n",
};

// The same text as kUsageWrites in one piece, for comparing output where a message line comes
// before the usage.
constexpr const char* kUsage =
    "Usage of PROGRAM:\n"
    "  --debug\n"
    "    \tSet the logging level to DEBUG.\n"
    "  --json-log\n"
    "    \tSet the logs to json structure log.\n"
    "  --model\n"
    "    \tPrint the schemas and types to stdout.\n"
    "  --name string\n"
    "    \tSet adapter name. (default \"Default Kestrune Scan Mode\")\n"
    "  --new-log\n"
    "    \tA temporary option, set the logs to json structure log.\n"
    "  --stage string\n"
    "    \tSet the stage of current adapter.\n";

TEST(OptionSet, RegistrationSetsTargetsToTheirValues) {
  AdapterOptions options;
  // The constructor filled the targets with true and "junk", so equality here means that all six
  // registrations stored their defaults.
  EXPECT_EQ(options.values, Values{});
  EXPECT_TRUE(options.standardError.writes.empty());
}

TEST(OptionSet, UsageOfTheAdapterOptionsByteForByte) {
  AdapterOptions options;
  options.set.printUsage();
  EXPECT_EQ(options.standardError.text(), kUsage);
  // The header and each entry are one write each.
  EXPECT_EQ(options.standardError.writes, kUsageWrites);
}

// Covers what the adapter's options do not: upper case, non-ASCII names, one-letter names, a true
// default and a default that needs escaping.
TEST(OptionSet, UsageLayout) {
  RecordingOutput out;
  OptionSet set("/usr/local/bin/tool", out);
  bool x = false, on = false, ab = false, zeta = false, upperZeta = false, accented = false;
  std::string s, q;
  ASSERT_TRUE(set.boolVar(&zeta, "zeta", false, "Lower."));
  ASSERT_TRUE(set.boolVar(&upperZeta, "Zeta", false, "Upper."));
  // A hex escape runs on for as long as hex digits follow; "t" is not one, so the escape before it
  // ends there.
  ASSERT_TRUE(set.boolVar(&accented, "\xc3\xa9t\xc3\xa9", false, "Accented."));
  ASSERT_TRUE(set.boolVar(&x, "x", false, "One letter."));
  ASSERT_TRUE(set.boolVar(&ab, "ab", false, "Two letters."));
  ASSERT_TRUE(set.boolVar(&on, "on", true, "On by default."));
  ASSERT_TRUE(set.stringVar(&s, "s", "", "One-letter text."));
  ASSERT_TRUE(set.stringVar(&q, "q", "a \"b\"\n", "Quoted default."));
  set.printUsage();
  // Names sort by byte value: "Zeta" (0x5a) comes before "ab" (0x61), and the name starting with
  // 0xc3 comes after "zeta" (0x7a). A one-letter boolean has its help on the same line after a
  // tab; "s" is one letter too, but its entry also has the word "string", so its help goes on a
  // new line. The quotes and the newline in the default of "q" are shown escaped.
  EXPECT_EQ(out.writes, (std::vector<std::string>{
                            "Usage of /usr/local/bin/tool:\n",
                            "  -Zeta\n    \tUpper.\n",
                            "  -ab\n    \tTwo letters.\n",
                            "  -on\n    \tOn by default. (default \"true\")\n",
                            "  -q string\n    \tQuoted default. (default \"a \\\"b\\\"\\n\")\n",
                            "  -s string\n    \tOne-letter text.\n",
                            "  -x\tOne letter.\n",
                            "  -zeta\n    \tLower.\n",
                            "  -\xc3\xa9t\xc3\xa9\n    \tAccented.\n",
                        }));
}

TEST(OptionSet, DefaultIsTheValueAtRegistration) {
  RecordingOutput out;
  OptionSet set("p", out);
  std::string name;
  ASSERT_TRUE(set.stringVar(&name, "name", "first", "Name."));
  const std::vector<std::string> args = {"-name=second"};
  ASSERT_EQ(set.parse(args), Outcome::done);
  EXPECT_EQ(name, "second");
  // The target holds "second" by now, so usage that read the default through the target would
  // print the wrong one.
  set.printUsage();
  EXPECT_EQ(out.text(), "Usage of p:\n  -name string\n    \tName. (default \"first\")\n");
}

TEST(OptionSet, NameRegisteredTwiceIsRefused) {
  RecordingOutput out;
  OptionSet set("p", out);
  bool first = false;
  bool second = false;
  std::string text = "untouched";
  ASSERT_TRUE(set.boolVar(&first, "debug", false, "First."));
  // The refused default is true, so that the check of `second` below would notice if the target
  // had been written before the name was refused. Text and boolean options share one set of names,
  // as the next refusal shows.
  EXPECT_EQ(set.boolVar(&second, "debug", true, "Second."), fail("flag redefined: debug"));
  EXPECT_EQ(set.stringVar(&text, "debug", "x", "Third."), fail("flag redefined: debug"));
  EXPECT_FALSE(second);
  EXPECT_EQ(text, "untouched");
  // The first binding holds.
  const std::vector<std::string> args = {"-debug"};
  ASSERT_EQ(set.parse(args), Outcome::done);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  set.printUsage();
  // One entry with the first help text: the refused registrations left nothing in the usage.
  EXPECT_EQ(out.text(), "Usage of p:\n  -debug\n    \tFirst.\n");
}

TEST(OptionSet, BooleanValueTexts) {
  struct BoolCase {
    const char* value;
    bool accepted;
    bool result;
  };
  // Twelve spellings are accepted; other mixes of case, surrounding spaces and longer digit
  // strings are not. For refused values `result` is false, which makes the flag start as true.
  constexpr BoolCase kCases[] = {
      {"1", true, true},       {"t", true, true},      {"T", true, true},       {"TRUE", true, true},
      {"true", true, true},    {"True", true, true},   {"0", true, false},      {"f", true, false},
      {"F", true, false},      {"FALSE", true, false}, {"false", true, false},  {"False", true, false},
      {"", false, false},      {"tRUE", false, false}, {"yes", false, false},   {"on", false, false},
      {"2", false, false},     {"00", false, false},   {" true", false, false}, {"true ", false, false},
      {"FaLsE", false, false}, {"y", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    RecordingOutput out;
    // A new set for each value, since "flag" can be registered once per set and the output must
    // hold this case's writes only.
    OptionSet set("p", out);
    bool flag = !c.result;  // so that an accepted value has to change it
    ASSERT_TRUE(set.boolVar(&flag, "flag", !c.result, "Flag."));
    const std::vector<std::string> args = {std::string("-flag=") + c.value};
    if (c.accepted) {
      EXPECT_EQ(set.parse(args), Outcome::done);
      EXPECT_EQ(flag, c.result);
      EXPECT_EQ(out.text(), "");
    } else {
      EXPECT_EQ(set.parse(args), Outcome::failed);
      // A refused value leaves the target as it was: with "yes" the flag starts true and must
      // still be true.
      EXPECT_EQ(flag, !c.result);
      ASSERT_FALSE(out.writes.empty());
      // Only the first write is compared here; the usage text that follows a failure is checked by
      // the Parse cases.
      EXPECT_EQ(out.writes[0], std::string("invalid boolean value \"") + c.value + "\" for -flag: parse error\n");
    }
  }
}

TEST(OptionSet, FailedOutputDoesNotChangeTheOutcome) {
  AdapterOptions options;
  options.standardError.failure = Error{"write /dev/stderr: bad file descriptor"};
  const std::vector<std::string> bad = {"-nope"};
  // The outcome depends on the arguments alone. The second parse, on the same set, also shows that
  // an earlier failed write does not stop later ones.
  EXPECT_EQ(options.set.parse(bad), Outcome::failed);
  const std::vector<std::string> help = {"-h"};
  EXPECT_EQ(options.set.parse(help), Outcome::help);
  // Every write was still attempted, whole.
  EXPECT_EQ(options.standardError.text(), std::string("flag provided but not defined: -nope\n") + kUsage + kUsage);
}

TEST(OptionSet, SetOutputRedirectsLaterWrites) {
  AdapterOptions options;
  RecordingOutput other;
  // This output is not behind the dash writer, so its entries have one hyphen. That is why the
  // number of writes and the header are compared below, and not kUsageWrites as a whole.
  options.set.setOutput(other);
  const std::vector<std::string> args = {"--help"};
  EXPECT_EQ(options.set.parse(args), Outcome::help);
  EXPECT_TRUE(options.standardError.writes.empty());
  EXPECT_EQ(other.writes.size(), kUsageWrites.size());
  EXPECT_EQ(other.writes.front(), "Usage of PROGRAM:\n");
  EXPECT_EQ(options.set.invocationName(), "PROGRAM");
}

// The rows name only the options a case changes ({.debug = true}); g++ 12
// warns about the members left to their defaults, which is the point here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// One row per way a parse can go: the arguments, what the six options end
// up holding, the outcome, the message line (if any) and what is left.
struct ParseCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<std::string> args;
  Outcome outcome;
  // Members a row does not name keep their defaults, so {} also expects `name` to be kDefaultName,
  // not empty.
  Values values;
  // Given without its newline, which the test adds.
  std::string message;  // failed only: the line before the usage text
  std::vector<std::string> remaining;
};

// Shows a row by its name where GoogleTest prints the parameter; without it the struct would be
// dumped as bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case builds its own AdapterOptions, so no row depends on another.
class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, Case) {
  const ParseCase& c = GetParam();
  AdapterOptions options;
  EXPECT_EQ(options.set.parse(c.args), c.outcome);
  EXPECT_EQ(options.values, c.values);
  // Copied into a vector so that it can be compared with the row's list and printed on failure.
  const std::vector<std::string> remaining(options.set.remaining().begin(), options.set.remaining().end());
  EXPECT_EQ(remaining, c.remaining);
  // Each outcome has its own output: nothing when done, the usage alone for help, and for a
  // failure one message line and then the usage.
  switch (c.outcome) {
    case Outcome::done:
      EXPECT_EQ(options.standardError.text(), "");
      break;
    case Outcome::help:
      EXPECT_EQ(options.standardError.writes, kUsageWrites);
      break;
    case Outcome::failed:
      // Fatal, because front() on an empty vector is undefined.
      ASSERT_FALSE(options.standardError.writes.empty());
      EXPECT_EQ(options.standardError.writes.front(), c.message + "\n");  // one write
      EXPECT_EQ(options.standardError.text(), c.message + "\n" + kUsage);
      break;
  }
}

// What is left starts after the last argument the parse used. An argument that merely ends the
// options is kept, as in {"-", "-debug"}, but "--" is dropped. An unknown option or a bad value
// counts as used: {"-x", "-h"} leaves {"-h"}. Bad syntax does not: {"---debug", "x"} is left
// whole. A boolean takes a value only after "=", so {"-debug", "false"} sets debug to true and
// leaves "false"; a text option takes the next argument whatever it is, even "--".
const ParseCase kParseCases[] = {
    // Where parsing stops, and what stays.
    {"NoArguments", {}, Outcome::done, {}, "", {}},
    {"OptionThenPath", {"-debug", "state.json"}, Outcome::done, {.debug = true}, "", {"state.json"}},
    {"PathFirstEndsOptions", {"state.json", "-debug"}, Outcome::done, {}, "", {"state.json", "-debug"}},
    {"ExtraArgumentEndsOptions",
     {"-debug", "extra", "state.json"},
     Outcome::done,
     {.debug = true},
     "",
     {"extra", "state.json"}},
    {"BooleanNeverTakesNextArgument",
     {"-debug", "false", "state.json"},
     Outcome::done,
     {.debug = true},
     "",
     {"false", "state.json"}},
    {"DoubleDashIsDroppedAndEnds", {"-debug", "--", "-odd.json"}, Outcome::done, {.debug = true}, "", {"-odd.json"}},
    {"DoubleDashFirst", {"--", "-debug"}, Outcome::done, {}, "", {"-debug"}},
    {"LoneHyphenEnds", {"-", "-debug"}, Outcome::done, {}, "", {"-", "-debug"}},
    {"EmptyArgumentEnds", {"", "-debug"}, Outcome::done, {}, "", {"", "-debug"}},
    {"OptionAsLastArgument", {"-debug"}, Outcome::done, {.debug = true}, "", {}},
    // Values.
    {"AllBooleans",
     {"-model", "--new-log", "-json-log=1", "--debug=True"},
     Outcome::done,
     {.model = true, .debug = true, .newLog = true, .jsonLog = true},
     "",
     {}},
    {"LastOccurrenceWinsFalse", {"-debug", "-debug=false"}, Outcome::done, {}, "", {}},
    {"LastOccurrenceWinsTrue", {"-debug=false", "-debug"}, Outcome::done, {.debug = true}, "", {}},
    {"TextTakesNextArgument", {"-stage", "state.json"}, Outcome::done, {.stage = "state.json"}, "", {}},
    {"TextTakesHyphenArgument",
     {"-name", "-debug", "state.json"},
     Outcome::done,
     {.name = "-debug"},
     "",
     {"state.json"}},
    {"TextTakesDoubleDash", {"-stage", "--", "x"}, Outcome::done, {.stage = "--"}, "", {"x"}},
    {"TextTakesEmptyArgument", {"--stage", "", "x"}, Outcome::done, {.stage = ""}, "", {"x"}},
    {"EmptyAttachedText", {"-name="}, Outcome::done, {.name = ""}, "", {}},
    {"LaterEqualsBelongToValue", {"-name=a=b"}, Outcome::done, {.name = "a=b"}, "", {}},
    {"AttachedTextWithHyphen", {"--stage=-x"}, Outcome::done, {.stage = "-x"}, "", {}},
    {"TextLastWins", {"-name", "a", "--name=b", "-stage=1"}, Outcome::done, {.stage = "1", .name = "b"}, "", {}},
    // Help requests.
    {"HelpShort", {"-h"}, Outcome::help, {}, "", {}},
    {"HelpLong", {"-help"}, Outcome::help, {}, "", {}},
    {"HelpTwoHyphens", {"--help"}, Outcome::help, {}, "", {}},
    {"HelpShortTwoHyphens", {"--h"}, Outcome::help, {}, "", {}},
    {"HelpWithValue", {"-help=yes"}, Outcome::help, {}, "", {}},
    {"HelpAfterOption", {"-debug", "-h", "-model", "x"}, Outcome::help, {.debug = true}, "", {"-model", "x"}},
    // Failures.
    {"UnknownOption", {"-verbose"}, Outcome::failed, {}, "flag provided but not defined: -verbose", {}},
    {"UnknownOptionValueNotShown", {"-verbose=1"}, Outcome::failed, {}, "flag provided but not defined: -verbose", {}},
    {"NamesAreCaseSensitive", {"-Debug"}, Outcome::failed, {}, "flag provided but not defined: -Debug", {}},
    {"CapitalHIsNotHelp", {"-H"}, Outcome::failed, {}, "flag provided but not defined: -H", {}},
    {"CapitalHelpIsNotHelp", {"--HELP"}, Outcome::failed, {}, "flag provided but not defined: -HELP", {}},
    {"PathWithHyphen", {"-odd.json"}, Outcome::failed, {}, "flag provided but not defined: -odd.json", {}},
    {"UnknownBeforeHelp", {"-x", "-h"}, Outcome::failed, {}, "flag provided but not defined: -x", {"-h"}},
    {"ThreeHyphens", {"---debug", "x"}, Outcome::failed, {}, "bad flag syntax: ---debug", {"---debug", "x"}},
    {"ThreeHyphensOnly", {"---"}, Outcome::failed, {}, "bad flag syntax: ---", {"---"}},
    {"EqualsFirstOneHyphen", {"-=x"}, Outcome::failed, {}, "bad flag syntax: -=x", {"-=x"}},
    {"EqualsFirstTwoHyphens", {"--=x"}, Outcome::failed, {}, "bad flag syntax: --=x", {"--=x"}},
    {"BooleanRefusesCaseVariant",
     {"-debug=tRUE"},
     Outcome::failed,
     {},
     "invalid boolean value \"tRUE\" for -debug: parse error",
     {}},
    {"BooleanRefusesEmptyValue",
     {"-debug="},
     Outcome::failed,
     {},
     "invalid boolean value \"\" for -debug: parse error",
     {}},
    {"BooleanRefusesYes",
     {"--debug=yes"},
     Outcome::failed,
     {},
     "invalid boolean value \"yes\" for -debug: parse error",
     {}},
    {"BooleanValueIsQuoted",
     {"-debug=\xff\t\"1\""},
     Outcome::failed,
     {},
     "invalid boolean value \"\\xff\\t\\\"1\\\"\" for -debug: parse error",
     {}},
    {"BooleanValueAfterFirstEquals",
     {"-debug=1=1"},
     Outcome::failed,
     {},
     "invalid boolean value \"1=1\" for -debug: parse error",
     {}},
    {"TextWithoutArgument", {"-stage"}, Outcome::failed, {}, "flag needs an argument: -stage", {}},
    {"EffectsBeforeFailureStay",
     {"-debug", "-stage", "s", "-nope", "-model"},
     Outcome::failed,
     {.debug = true, .stage = "s"},
     "flag provided but not defined: -nope",
     {"-model"}},
};

// The last argument names each test after its row, as in OptionSet/Parse.Case/NoArguments, where
// the default would be a running number.
INSTANTIATE_TEST_SUITE_P(OptionSet, Parse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& row) { return row.param.name; });

// Parses four times on one set: what is left is replaced each time, while the option values add
// up.
TEST(OptionSet, RemainingFollowsTheLatestParse) {
  AdapterOptions options;
  const std::vector<std::string> first = {"a", "b"};
  ASSERT_EQ(options.set.parse(first), Outcome::done);
  const std::vector<std::string> second = {"-debug", "-stage", "s", "x", "y"};
  ASSERT_EQ(options.set.parse(second), Outcome::done);
  // Parsing what the last parse left over.
  ASSERT_EQ(options.set.parse(options.set.remaining()), Outcome::done);
  // The set was given its own leftovers as input. "x" is no option and ends the parse at once, so
  // both arguments are still left, and the "a" and "b" of the first parse are gone.
  EXPECT_EQ(std::vector<std::string>(options.set.remaining().begin(), options.set.remaining().end()),
            (std::vector<std::string>{"x", "y"}));
  const std::vector<std::string> third = {"-model"};
  ASSERT_EQ(options.set.parse(third), Outcome::done);
  EXPECT_TRUE(options.set.remaining().empty());
  // debug and stage come from the second parse and model from the last: a parse does not reset
  // options to their defaults first.
  EXPECT_EQ(options.values, (Values{.model = true, .debug = true, .stage = "s"}));
}

}  // namespace
}  // namespace orvale::cliopt
