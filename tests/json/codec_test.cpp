/*
 * Checks how JSON documents are read into records with declared fields and how those records are
 * written back. A small one-field record carries one value at a time: a document is read into it,
 * it is written again, and the wrapper is cut off, so that a single string shows either the
 * resulting value or the failure. Tables of such cases cover the built-in kinds, and larger
 * records cover paths, omission, kept members and nesting. A duration with its own codec goes
 * through the same reads and writes as the built-in kinds. Each test builds its own records, so
 * the tests do not depend on their order.
 */
#include "orvale/json/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "test_records.h"

namespace orvale::json::testing {

/// An adapter's own kind: a duration kept in documents as "1m30s".
struct Duration {
  // Whole seconds. Zero counts as empty for omission, and a negative value can be held here but is
  // refused when written.
  std::int64_t Seconds = 0;
  // Besides comparing two durations, this lets the tests compare an optional or a vector of them
  // directly.
  friend bool operator==(const Duration&, const Duration&) = default;
};

// Each pass takes one run of digits and the unit after it, adding to a local total. "1m30s" adds 1
// * 60, then 30 * 1, giving 90. The result is stored after the whole text has parsed, so refused
// text leaves `value` as it was. A part may exceed its usual range: "90m" is accepted as 5400.
bool parseDuration(std::string_view text, Duration& value) {
  std::int64_t total = 0;
  std::string_view units = "hms";
  if (text.empty()) return false;
  while (!text.empty()) {
    std::size_t digits = 0;
    std::int64_t number = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      number = number * 10 + (text[digits++] - '0');
    }
    // Both ends of a part are checked here: "s" has no digits before its unit, and "90" runs out
    // before a unit is found. The second test also keeps the index below within the text.
    if (digits == 0 || digits == text.size() || digits > 9) return false;
    // The search covers just the units still allowed. In "1s1h" the first pass uses up everything
    // through 's', so 'h' is not found and the text is refused.
    const std::size_t unit = units.find(text[digits]);
    if (unit == std::string_view::npos) return false;
    const char symbol = units[unit];
    total += number * (symbol == 'h' ? 3600 : symbol == 'm' ? 60 : 1);
    units.remove_prefix(unit + 1);  // each unit once, hours first
    // Drops the digits and their unit together, so every pass shortens the text and the loop ends.
    text.remove_prefix(digits + 1);
  }
  value.Seconds = total;
  return true;
}

// Gives one normal form for each length, leaving out parts that are zero: 3605 becomes "1h5s",
// although "1h0m5s" reads to the same value. Expects a value that is not negative, which the codec
// checks before calling.
std::string formatDuration(const Duration& value) {
  const std::int64_t h = value.Seconds / 3600;
  // Total minutes less the full hours: 3605 / 60 is 60, and 60 % 60 leaves 0 minutes.
  const std::int64_t m = value.Seconds / 60 % 60;
  const std::int64_t s = value.Seconds % 60;
  std::string text;
  if (h != 0) text += std::to_string(h) + "h";
  if (m != 0) text += std::to_string(m) + "m";
  // A zero duration has no parts at all, so it is written as "0s". An empty text would be refused
  // by parseDuration.
  if (s != 0 || text.empty()) text += std::to_string(s) + "s";
  return text;
}

}  // namespace orvale::json::testing

// The specialisation has to stand before anything that reads or writes a Duration field, since a
// template may not be specialised after it has been instantiated for the same type.
template <>
struct orvale::json::Codec<orvale::json::testing::Duration> {
  // Appears in failure messages, also inside the names of containers, as in "optional duration"
  // and "map of duration".
  static constexpr std::string_view typeName = "duration";
  static void read(ValueReader& in, testing::Duration& value) {
    // Null leaves the value unchanged, as it does for the built-in scalar kinds, but it still has
    // to be passed over in the input.
    if (in.kind() == Kind::null) return in.skip();
    // A wrong JSON kind is reported without its content, as "cannot read number into timeout of
    // type duration". A string that does not parse goes through refuse instead, and its message
    // quotes the text.
    if (in.kind() != Kind::string) return in.mismatch();
    // Kept in a local because it is needed twice: for parsing, and for the message when parsing
    // fails.
    const std::string text = in.text();
    if (!testing::parseDuration(text, value)) in.refuse(Kind::string, text);
  }
  static void write(ValueWriter& out, const testing::Duration& value) {
    // Checked before formatting, because -1 would come out as "-1s", which parseDuration does not
    // accept. The reason given here ends up after the path and type in the message.
    if (value.Seconds < 0) return out.fail("a duration is never negative");
    out.text(testing::formatDuration(value));
  }
  // Decides whether a field marked omitWhenEmpty is left out, so a marked duration of zero seconds
  // does not appear in the output.
  static bool empty(const testing::Duration& value) { return value.Seconds == 0; }
};

namespace orvale::json {
namespace {

using testing::Deploy;
using testing::Duration;
using testing::Keeper;

// Gives the layout of kDeployOut, with two spaces for each level.
const WriteOptions kIndented{true, "", "  "};

/// A record with one field "v" of type M.
template <class M, unsigned Flags = none>
struct One {
  // Value-initialised, so a number starts at zero when the document does not set it. The record
  // stays an aggregate, which lets tests fill it with braces, as in One<double>{-0.0}.
  M V{};
  static constexpr auto fields = std::tuple{field("v", &One::V, Flags)};
};

/// The field's written value, "(omitted)" when it is left out, or the
/// write's failure.
template <class M, unsigned Flags>
std::string valueOf(const One<M, Flags>& one) {
  const Result<std::string> text = write(one);
  if (!text) return "(write failure) " + text.error().message;
  // Views the characters held by `text`, so the trimmed part is copied into a new string before
  // returning.
  std::string_view body = *text;
  // A compact write ends in a newline, and a record whose one field is left out has nothing
  // between its braces.
  if (body == "{}\n") return "(omitted)";
  constexpr std::string_view open = "{\"v\":";
  // The frame is checked before it is cut, so a change in layout shows up as the whole text and
  // not as a wrongly trimmed value. For "{\"v\":12.5}\n", five characters go from the front and
  // two from the back, leaving 12.5.
  if (!body.starts_with(open) || !body.ends_with("}\n")) return "(unexpected) " + *text;
  body.remove_prefix(open.size());
  body.remove_suffix(2);
  return std::string(body);
}

/// `document` read into a fresh One<M>: its value as written, or the read's
/// failure.
template <class M>
std::string readAs(std::string_view document) {
  // A fresh record makes the result depend on the document alone. To see how a value acts on a
  // field that is already filled, cases repeat the member "v" within one document.
  One<M> one;
  // The qualification is needed: the variable is also called `read`, and its name already hides
  // the function inside its own initialiser.
  if (const Result<> read = json::read(document, one); !read) return read.error().message;
  return valueOf(one);
}

// Comparing this string, and not just testing for success, makes a failed check print the message
// of the read.
std::string failureOf(const Result<>& result) { return result ? "(success)" : result.error().message; }

// Puts output and failure into one string, so one comparison covers both. The "(failure) " prefix
// is no start of a JSON document, so the two cannot be confused.
std::string written(const Result<std::string>& result) {
  return result ? *result : "(failure) " + result.error().message;
}

// One row of the table below. Holding a function pointer in place of a type lets rows for
// different field types share one array.
struct KindCase {
  const char* name;
  // An instantiation of the template readAs, which fixes the field type for the row.
  std::string (*readAs)(std::string_view document);
  std::string_view document;
  std::string_view expected;  // the value as written, or the failure
};

// Short names for the instantiations, so that each row of the table fits the type beside its
// document.
constexpr auto kBool = &readAs<bool>;
constexpr auto kString = &readAs<std::string>;
constexpr auto kInt64 = &readAs<std::int64_t>;
constexpr auto kInt32 = &readAs<std::int32_t>;
constexpr auto kUint64 = &readAs<std::uint64_t>;
constexpr auto kUint32 = &readAs<std::uint32_t>;
constexpr auto kDouble = &readAs<double>;
constexpr auto kRaw = &readAs<RawValue>;
constexpr auto kOptionalInt = &readAs<std::optional<std::int64_t>>;
constexpr auto kList = &readAs<std::vector<std::int32_t>>;
constexpr auto kMap = &readAs<std::map<std::string, std::int64_t>>;
constexpr auto kMapOfOptional = &readAs<std::map<std::string, std::optional<bool>>>;
constexpr auto kDeep = &readAs<std::vector<std::map<std::string, std::vector<double>>>>;
constexpr auto kListOfLists = &readAs<std::vector<std::vector<std::int64_t>>>;
constexpr auto kOptionalRawList = &readAs<std::optional<std::vector<RawValue>>>;

// Raw literals pass JSON escapes to the reader untouched, while ordinary literals spell out bytes.
// Repeated members show how values combine: a later list replaces the earlier one, a later map
// adds to it, and null leaves scalars alone but clears lists, maps and optionals. Number rows sit
// on both sides of each limit. 9007199254740993 lies halfway between two doubles and goes to the
// even one, 9007199254740992. Negative zero loses its sign as an integer and keeps it as a double.
constexpr KindCase kKindCases[] = {
    {"bool", kBool, R"({"v":true})", "true"},
    {"bool null changes nothing", kBool, R"({"v":true,"v":null})", "true"},
    {"bool from string", kBool, R"({"v":"true"})", "cannot read string into v of type bool"},
    {"bool from number", kBool, R"({"v":1})", "cannot read number into v of type bool"},

    {"string escapes resolved", kString, R"({"v":"a\u00e9\ud83d\ude00\ud800\n<"})",
     "\"a\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd\\n\\u003c\""},
    {"string null changes nothing", kString, R"({"v":"x","v":null})", "\"x\""},
    {"string from number", kString, R"({"v":1})", "cannot read number into v of type string"},
    {"string from bool", kString, R"({"v":false})", "cannot read bool into v of type string"},
    {"string from object", kString, R"({"v":{}})", "cannot read object into v of type string"},
    {"string from array", kString, R"({"v":["x"]})", "cannot read array into v of type string"},

    {"int64 zero", kInt64, R"({"v":0})", "0"},
    {"int64 negative zero", kInt64, R"({"v":-0})", "0"},
    {"int64 lowest", kInt64, R"({"v":-9223372036854775808})", "-9223372036854775808"},
    {"int64 highest", kInt64, R"({"v":9223372036854775807})", "9223372036854775807"},
    {"int64 above", kInt64, R"({"v":9223372036854775808})",
     "cannot read number 9223372036854775808 into v of type int64"},
    {"int64 below", kInt64, R"({"v":-9223372036854775809})",
     "cannot read number -9223372036854775809 into v of type int64"},
    {"int64 fraction", kInt64, R"({"v":1.5})", "cannot read number 1.5 into v of type int64"},
    {"int64 point zero", kInt64, R"({"v":1.0})", "cannot read number 1.0 into v of type int64"},
    {"int64 exponent", kInt64, R"({"v":1e2})", "cannot read number 1e2 into v of type int64"},
    {"int64 null changes nothing", kInt64, R"({"v":5,"v":null})", "5"},
    {"int64 from string", kInt64, R"({"v":"5"})", "cannot read string into v of type int64"},
    {"int64 from array", kInt64, R"({"v":[5]})", "cannot read array into v of type int64"},
    {"int32 lowest", kInt32, R"({"v":-2147483648})", "-2147483648"},
    {"int32 highest", kInt32, R"({"v":2147483647})", "2147483647"},
    {"int32 above", kInt32, R"({"v":2147483648})", "cannot read number 2147483648 into v of type int32"},
    {"int32 below", kInt32, R"({"v":-2147483649})", "cannot read number -2147483649 into v of type int32"},
    {"int32 from bool", kInt32, R"({"v":true})", "cannot read bool into v of type int32"},
    {"uint64 highest", kUint64, R"({"v":18446744073709551615})", "18446744073709551615"},
    {"uint64 above", kUint64, R"({"v":18446744073709551616})",
     "cannot read number 18446744073709551616 into v of type uint64"},
    {"uint64 negative", kUint64, R"({"v":-1})", "cannot read number -1 into v of type uint64"},
    {"uint64 negative zero", kUint64, R"({"v":-0})", "0"},
    {"uint32 highest", kUint32, R"({"v":4294967295})", "4294967295"},
    {"uint32 above", kUint32, R"({"v":4294967296})", "cannot read number 4294967296 into v of type uint32"},
    {"uint32 negative", kUint32, R"({"v":-1})", "cannot read number -1 into v of type uint32"},
    {"uint32 from object", kUint32, R"({"v":{}})", "cannot read object into v of type uint32"},

    {"double plain", kDouble, R"({"v":12.5})", "12.5"},
    {"double shortest", kDouble, R"({"v":0.30000000000000004})", "0.30000000000000004"},
    {"double one tenth", kDouble, R"({"v":0.1})", "0.1"},
    {"double exponent written plain", kDouble, R"({"v":1E2})", "100"},
    {"double negative exponent form", kDouble, R"({"v":-0.50e+3})", "-500"},
    {"double rounded to nearest", kDouble, R"({"v":9007199254740993})", "9007199254740992"},
    {"double long digits", kDouble, R"({"v":123456789012345678901234567890})", "1.2345678901234568e+29"},
    {"double below 1e21 plain", kDouble, R"({"v":1e20})", "100000000000000000000"},
    {"double last plain digits", kDouble, R"({"v":999999999999999900000})", "999999999999999900000"},
    {"double 1e21 exponent", kDouble, R"({"v":1e21})", "1e+21"},
    {"double 1.5e300", kDouble, R"({"v":1.5e300})", "1.5e+300"},
    {"double 1e-6 plain", kDouble, R"({"v":0.000001})", "0.000001"},
    {"double 1.5e-6 plain", kDouble, R"({"v":1.5e-6})", "0.0000015"},
    {"double 1e-7 exponent", kDouble, R"({"v":0.0000001})", "1e-7"},
    {"double 1.5e-7 exponent", kDouble, R"({"v":1.5e-7})", "1.5e-7"},
    {"double zero", kDouble, R"({"v":0})", "0"},
    {"double negative zero", kDouble, R"({"v":-0})", "-0"},
    {"double negative zero with fraction", kDouble, R"({"v":-0.0e5})", "-0"},
    {"double largest", kDouble, R"({"v":1.7976931348623157e308})", "1.7976931348623157e+308"},
    {"double smallest normal", kDouble, R"({"v":2.2250738585072014e-308})", "2.2250738585072014e-308"},
    {"double subnormal", kDouble, R"({"v":1.5e-320})", "1.5e-320"},
    {"double smallest subnormal", kDouble, R"({"v":4.9406564584124654e-324})", "5e-324"},
    {"double rounds up to subnormal", kDouble, R"({"v":2.4703282292062328e-324})", "5e-324"},
    {"double rounds down to zero", kDouble, R"({"v":2.4703282292062327e-324})", "0"},
    {"double far below range is zero", kDouble, R"({"v":1e-400})", "0"},
    {"double far below range negative", kDouble, R"({"v":-0.00001e-400})", "-0"},
    {"double beyond range", kDouble, R"({"v":1e400})", "cannot read number 1e400 into v of type float64"},
    {"double beyond range negative", kDouble, R"({"v":-1.8e308})",
     "cannot read number -1.8e308 into v of type float64"},
    {"double beyond range by digits", kDouble, R"({"v":0.0000000001e319})",
     "cannot read number 0.0000000001e319 into v of type float64"},
    {"double null changes nothing", kDouble, R"({"v":1.5,"v":null})", "1.5"},
    {"double from string", kDouble, R"({"v":"1.5"})", "cannot read string into v of type float64"},

    {"raw value normalised", kRaw, R"({"v": {"a" : [1 , "<"]} })", R"({"a":[1,"\u003c"]})"},
    {"raw value of a string", kRaw, R"({"v":"x\u00e9"})", R"("x\u00e9")"},
    {"raw value null kept", kRaw, R"({"v":1,"v":null})", "null"},

    {"optional present", kOptionalInt, R"({"v":3})", "3"},
    {"optional null makes it absent", kOptionalInt, R"({"v":3,"v":null})", "null"},
    {"optional mismatch names the optional", kOptionalInt, R"({"v":"3"})",
     "cannot read string into v of type optional int64"},
    {"optional number that does not fit", kOptionalInt, R"({"v":1.5})",
     "cannot read number 1.5 into v of type optional int64"},

    {"list", kList, R"({"v":[1, 2]})", "[1,2]"},
    {"list empty", kList, R"({"v":[ ]})", "[]"},
    {"list replaced by a later list", kList, R"({"v":[1],"v":[2,3]})", "[2,3]"},
    {"list cleared by null", kList, R"({"v":[1],"v":null})", "[]"},
    {"list null element changes nothing", kList, R"({"v":[null,4]})", "[0,4]"},
    {"list element mismatch", kList, R"({"v":[1,"x"]})", "cannot read string into v[1] of type int32"},
    {"list element that does not fit", kList, R"({"v":[1,2147483648]})",
     "cannot read number 2147483648 into v[1] of type int32"},
    {"list from object", kList, R"({"v":{}})", "cannot read object into v of type array of int32"},

    {"map in key byte order", kMap, R"({"v":{"b":1,"a":2,"B":3}})", R"({"B":3,"a":2,"b":1})"},
    {"map members added", kMap, R"({"v":{"a":1},"v":{"b":2}})", R"({"a":1,"b":2})"},
    {"map repeated key last wins", kMap, R"({"v":{"a":1,"a":2}})", R"({"a":2})"},
    // Keys are compared as they are written: invalid bytes and lone surrogate
    // escapes both become U+FFFD.
    {"map keys differing in invalid bytes are one", kMap, "{\"v\":{\"a\xff\":1,\"a\xfe\":2,\"b\":3}}",
     "{\"a\\ufffd\":2,\"b\":3}"},
    {"map keys written alike across a repeated member are one", kMap,
     "{\"v\":{\"a\xff\":1,\"b\":3},\"v\":{\"a\xfe\":2}}", "{\"a\\ufffd\":2,\"b\":3}"},
    {"map keys of lone surrogates are one", kMap, R"({"v":{"\ud800":1,"\udc00":2}})", "{\"\xef\xbf\xbd\":2}"},
    {"map key with an invalid byte and its written form are one", kMap, "{\"v\":{\"a\\ufffd\":1,\"a\xff\":2}}",
     "{\"a\\ufffd\":2}"},
    {"map cleared by null", kMap, R"({"v":{"a":1},"v":null})", "{}"},
    {"map null member fails, never disappears", kMap, R"({"v":{"a":null}})", "cannot read null into v.a of type int64"},
    {"map member mismatch names the key", kMap, R"({"v":{"team":"x"}})",
     "cannot read string into v.team of type int64"},
    {"map key with escapes", kMap, R"({"v":{"t\u0065am":1.5}})", "cannot read number 1.5 into v.team of type int64"},
    {"map from array", kMap, R"({"v":[]})", "cannot read array into v of type map of int64"},
    {"map keeps null of a kind that takes it", kMapOfOptional, R"({"v":{"a":null,"b":true}})",
     R"({"a":null,"b":true})"},

    {"nested lists and maps", kDeep, R"({"v":[{"b":[0.5],"a":[]},{}]})", R"([{"a":[],"b":[0.5]},{}])"},
    {"nested element path", kDeep, R"({"v":[{"k":[1,2.5]},{"k":[1,"x"]}]})",
     "cannot read string into v[1].k[1] of type float64"},
    {"nested type name", kDeep, R"({"v":{}})", "cannot read object into v of type array of map of array of float64"},
    {"list of lists path", kListOfLists, R"({"v":[[1],[2,[3]]]})", "cannot read array into v[1][1] of type int64"},
    {"optional list absent", kOptionalRawList, R"({"v":[1],"v":null})", "null"},
    {"optional list present and empty", kOptionalRawList, R"({"v":[]})", "[]"},
    {"optional list of raw values", kOptionalRawList, R"({"v":[ 1 , {} ]})", "[1,{}]"},
    {"optional list type name", kOptionalRawList, R"({"v":"x"})",
     "cannot read string into v of type optional array of raw values"},
};

TEST(Codec, EachKindMeetsEachJsonKind) {
  for (const KindCase& c : kKindCases) {
    // Names the row in a failure report. The check below does not stop the loop, so the remaining
    // rows still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.readAs(c.document), c.expected);
  }
}

// Starts from doubles made in code, so the writer is tested apart from the reader before the text
// is read back.
TEST(Codec, DoublesAreWrittenInTheirShortestForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The rows include the points where the notation changes: 1e21 takes an exponent while 1234567
  // does not, and 1e-7 takes one while 1e-6 does not. 0.1 + 0.2 is a different double from 0.3, so
  // it needs all its 17 digits to read back the same.
  const Case kCases[] = {
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {123e-20, "1.23e-18"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {1234567.0, "1234567"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valueOf(One<double>{c.value}), c.text);
    // And it reads back as the same double.
    One<double> again;
    std::string document = "{\"v\":";
    document += c.text;
    document += '}';
    // Stops the test if the read fails, since `again` would then hold its initial zero and the
    // comparisons below would mean nothing.
    ASSERT_TRUE(read(document, again));
    // The sign is compared separately because -0.0 == 0.0 holds, so the equality check below would
    // miss a lost sign.
    EXPECT_EQ(std::signbit(again.V), std::signbit(c.value));
    EXPECT_EQ(again.V, c.value);
  }
}

// A map filled through the API with keys that are written alike holds each
// written key once: a valid key wins over keys with invalid bytes, among
// those the last in byte order.
TEST(Codec, MapKeysWrittenAlikeAreWrittenOnce) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(valueOf(One<Map>{Map{{"a\xfe", "1"}, {"a\xff", "2"}, {"b\x80!", "3"}}}),
            "{\"a\\ufffd\":\"2\",\"b\\ufffd!\":\"3\"}");
  EXPECT_EQ(valueOf(One<Map>{Map{{"a\xef\xbf\xbd", "valid"}, {"a\xff", "invalid"}, {"z", "0"}}}),
            "{\"a\xef\xbf\xbd\":\"valid\",\"z\":\"0\"}");
}

TEST(Codec, EmptyValuesAreLeftOutOnlyWhenMarked) {
  EXPECT_EQ(valueOf(One<std::string, omitWhenEmpty>{}), "(omitted)");
  EXPECT_EQ(valueOf(One<std::int64_t, omitWhenEmpty>{}), "(omitted)");
  EXPECT_EQ(valueOf(One<std::uint32_t, omitWhenEmpty>{}), "(omitted)");
  // Negative zero compares equal to zero and so counts as empty, although an unmarked field would
  // write it as -0.
  EXPECT_EQ(valueOf(One<double, omitWhenEmpty>{-0.0}), "(omitted)");
  EXPECT_EQ(valueOf(One<RawValue, omitWhenEmpty>{}), "(omitted)");
  EXPECT_EQ(valueOf(One<std::optional<std::string>, omitWhenEmpty>{}), "(omitted)");
  EXPECT_EQ(valueOf(One<std::vector<std::string>, omitWhenEmpty>{}), "(omitted)");
  EXPECT_EQ(valueOf(One<std::map<std::string, double>, omitWhenEmpty>{}), "(omitted)");
  EXPECT_EQ(valueOf(One<std::optional<std::vector<RawValue>>, omitWhenEmpty>{}), "(omitted)");
  // Ten characters are exactly the opening of the first member, so the check does not depend on
  // the other defaults of Deploy.
  EXPECT_EQ(valueOf(One<Deploy, omitWhenEmpty>{}).substr(0, 10), "{\"image\":{");  // a record is never empty

  // Present values are written, marked or not.
  EXPECT_EQ(valueOf(One<std::int64_t, omitWhenEmpty>{-7}), "-7");
  // For an optional, being absent is what counts as empty. One that holds an empty string or an
  // empty list is present and is written.
  EXPECT_EQ(valueOf(One<std::optional<std::string>, omitWhenEmpty>{""}), "\"\"");
  EXPECT_EQ(valueOf(One<std::optional<std::vector<RawValue>>, omitWhenEmpty>{std::vector<RawValue>{}}), "[]");
  // A raw value holding the text null is not empty, whereas a default one is. Unmarked, both are
  // written as null.
  EXPECT_EQ(valueOf(One<RawValue, omitWhenEmpty>{RawValue("null")}), "null");

  // Unmarked: an empty list is [], absent values are null.
  EXPECT_EQ(valueOf(One<std::vector<RawValue>>{}), "[]");
  EXPECT_EQ(valueOf(One<std::optional<std::vector<RawValue>>>{}), "null");
  EXPECT_EQ(valueOf(One<RawValue>{}), "null");
  EXPECT_EQ(valueOf(One<std::map<std::string, std::string>>{}), "{}");
  EXPECT_EQ(valueOf(One<std::uint64_t>{}), "0");
}

// Deliberately not in written form: map keys are out of order, spacing is uneven, numbers use
// other spellings, the second target has no share, and the last member is not declared by the
// record. "limit" is null and "adapters" is empty, so both appear in the output unmarked.
constexpr std::string_view kDeployIn = R"({
  "image": {"repository": "registry/app", "tag": "v1<2>"},
  "retries": 3, "attempts": -2, "bytes": 18446744073709551615, "workers": 8,
  "ratio": 0.25, "note": "caf\u00e9", "extra": {"any" : [true, null]},
  "limit": null,
  "targets": [{"name": "eu", "weight": 2, "share": 0.5}, {"name": "us", "weight": 1}],
  "labels": {"team": "core", "app": "web"},
  "quotas": {"mem": 1e9, "cpu": 1.5},
  "zones": ["a", "b"],
  "matrix": [{"k": [1, -0]}],
  "adapters": [],
  "unknown": {"dropped": true}
})";

// What kDeployIn becomes: labels and quotas sorted by key, 1e9 written as 1000000000, angle
// brackets escaped but é kept as it is, and the unknown member gone. The second target shows no
// share. The literal ends with a line break because the written document does.
constexpr std::string_view kDeployOut = R"({
  "image": {
    "repository": "registry/app",
    "tag": "v1\u003c2\u003e"
  },
  "retries": 3,
  "attempts": -2,
  "bytes": 18446744073709551615,
  "workers": 8,
  "ratio": 0.25,
  "note": "café",
  "extra": {
    "any": [
      true,
      null
    ]
  },
  "limit": null,
  "targets": [
    {
      "name": "eu",
      "weight": 2,
      "share": 0.5
    },
    {
      "name": "us",
      "weight": 1
    }
  ],
  "labels": {
    "app": "web",
    "team": "core"
  },
  "quotas": {
    "cpu": 1.5,
    "mem": 1000000000
  },
  "zones": [
    "a",
    "b"
  ],
  "matrix": [
    {
      "k": [
        1,
        -0
      ]
    }
  ],
  "adapters": []
}
)";

TEST(Codec, RecordWithEveryKindReadsAndWritesBack) {
  Deploy doc;
  ASSERT_EQ(failureOf(read(kDeployIn, doc)), "(success)");
  EXPECT_EQ(written(write(doc, kIndented)), kDeployOut);
  Deploy again;
  // The second round starts from the written form and has to give the same text again, so writing
  // settles after one pass.
  ASSERT_EQ(failureOf(read(kDeployOut, again)), "(success)");
  EXPECT_EQ(written(write(again, kIndented)), kDeployOut);
}

TEST(Codec, MismatchTextsNameTheMemberPath) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view failure;
  };
  // Paths use the declared spelling even when the document says "TARGETS". With several mismatches
  // the first in the document is reported, here zones before retries, whatever the order of
  // declaration. A syntax failure is reported even when a mismatch comes earlier. At the top level
  // there is no path, so the message speaks of the document and names the record type, while a
  // nested record is just "object".
  constexpr Case kCases[] = {
      {"fraction into int64", R"({"retries":1.5})", "cannot read number 1.5 into retries of type int64"},
      {"negative into uint32", R"({"workers":-1})", "cannot read number -1 into workers of type uint32"},
      {"beyond float64", R"({"ratio":1e400})", "cannot read number 1e400 into ratio of type float64"},
      {"list element's field", R"({"targets":[{"weight":1},{"name":"x","weight":"2"}]})",
       "cannot read string into targets[1].weight of type int64"},
      {"record element", R"({"targets":[{},7]})", "cannot read number into targets[1] of type object"},
      {"map member", R"({"labels":{"team":1}})", "cannot read number into labels.team of type string"},
      {"path spelled as declared", R"({"TARGETS":[{"Weight":true}]})",
       "cannot read bool into targets[0].weight of type int64"},
      {"named record", R"({"image":[]})", "cannot read array into image of type object"},
      {"raw value takes anything, a list of them an array", R"({"extra":[{"x":1}],"adapters":{}})",
       "cannot read object into adapters of type array of raw values"},
      {"first in document order", R"({"zones":[1],"retries":1.5,"targets":[{"weight":1.5}]})",
       "cannot read number into zones[0] of type string"},
      {"syntax wins", R"({"retries":1.5,"x":[})", "invalid character '}' looking for beginning of value"},
      {"top level", "[]", "cannot read array into the document of type Deploy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new record for each row, so that nothing read by an earlier row remains.
    Deploy doc;
    EXPECT_EQ(failureOf(read(c.input, doc)), c.failure);
  }
}

TEST(Codec, SyntaxFailureTouchesNoMemberOfAnyKind) {
  Deploy doc;
  ASSERT_TRUE(read(kDeployIn, doc));
  const std::string before = written(write(doc));
  // Cuts off the closing brace and appends one malformed member, so the syntax error comes after
  // all the well-formed ones.
  const std::string broken = std::string(kDeployIn.substr(0, kDeployIn.size() - 1)) + ",\"z\":[}";
  EXPECT_EQ(failureOf(read(broken, doc)), "invalid character '}' looking for beginning of value");
  EXPECT_EQ(written(write(doc)), before);
}

TEST(Codec, NonFiniteDoublesFailTheWriteNamingTheirPath) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // Takes the value as a parameter because a lambda converts to a plain function pointer only
    // when it captures nothing.
    void (*spoil)(Deploy& doc, double value);
    double value;
    std::string_view failure;
  };
  // The bad value is placed behind good ones where possible, such as in the second target or the
  // second number of a list, so the index in the expected path is 1 and not the default 0.
  const Case kCases[] = {
      {"field", [](Deploy& d, double v) { d.Ratio = v; }, nan,
       "cannot write ratio of type float64: NaN is not a JSON number"},
      {"list element's field",
       [](Deploy& d, double v) {
         d.Targets = {{}, {"x", 1, v}};
       },
       inf, "cannot write targets[1].share of type float64: +Inf is not a JSON number"},
      {"map member",
       [](Deploy& d, double v) {
         d.Quotas = {{"cpu", v}};
       },
       -inf, "cannot write quotas.cpu of type float64: -Inf is not a JSON number"},
      {"nested",
       [](Deploy& d, double v) {
         d.Matrix = {{{"k", {1, v}}}};
       },
       nan, "cannot write matrix[0].k[1] of type float64: NaN is not a JSON number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Deploy doc;
    c.spoil(doc, c.value);
    // Built in steps because a std::string and a string_view are not joined with + here.
    std::string failure = "(failure) ";
    failure += c.failure;
    // Indented and compact output have to fail with the same message.
    EXPECT_EQ(written(write(doc, kIndented)), failure);
    EXPECT_EQ(written(write(doc)), failure);
  }
  // The first failure in document order is the one given.
  Deploy two;
  // Ratio is written before quotas, so its +Inf is reported and the NaN is not reached in the
  // message.
  two.Ratio = inf;
  two.Quotas = {{"cpu", nan}};
  EXPECT_EQ(written(write(two)), "(failure) cannot write ratio of type float64: +Inf is not a JSON number");
  // An optional fails under its own type name, "optional float64", and not under that of the value
  // it holds.
  EXPECT_EQ(valueOf(One<std::optional<double>>{nan}),
            "(write failure) cannot write v of type optional float64: NaN is not a JSON number");
}

TEST(Codec, RecordThatKeepsUndeclaredMembers) {
  Keeper doc;
  // The undeclared members are x, y and x again, with a declared one between them. Repeated names
  // are kept as separate entries in document order, unlike in a map field.
  ASSERT_EQ(
      failureOf(read(R"({"x" : {"k" : 1}, "FLAG": true, "y": [1, 2], "children": [{"c": "<"}], "x": "again"})", doc)),
      "(success)");
  EXPECT_TRUE(doc.Flag);  // selected by case folding: not kept
  // Has to stop the test when the count is wrong, because the lines below index up to entry 2.
  ASSERT_EQ(doc.Others.size(), 3u);
  EXPECT_EQ(doc.Others[0].first, "x");
  // A kept value is raw JSON, so its text includes the quotes.
  EXPECT_EQ(doc.Others[2].second.text(), "\"again\"");
  // Declared fields come first and kept members follow in their stored order, so children moves
  // ahead of x. Kept values are written compactly, without the spaces they were read with.
  EXPECT_EQ(written(write(doc)), R"({"flag":true,"children":[{"c":"\u003c"}],"x":{"k":1},"y":[1,2],"x":"again"})"
                                 "\n");

  // A kept member that a declared field would select is never written.
  doc.Others.emplace_back("Flag", RawValue("false"));
  // A default raw value is written as null here, just as in an unmarked field.
  doc.Others.emplace_back("z", RawValue());
  EXPECT_EQ(written(write(doc)),
            R"({"flag":true,"children":[{"c":"\u003c"}],"x":{"k":1},"y":[1,2],"x":"again","z":null})"
            "\n");

  // A malformed kept value fails the write like any raw value.
  doc.Others = {{"bad", RawValue("[1,")}};
  // The text ends inside the array. The expected message names neither the member "bad" nor a
  // path.
  EXPECT_EQ(written(write(doc)), "(failure) cannot write raw value: unexpected end of JSON input");
}

// Uses the duration in each position a codec can be reached from here: directly, in an optional,
// in a list and as a map value. Two fields are marked omitWhenEmpty and two are not, so a default
// record shows both behaviours.
struct Schedule {
  Duration Timeout;
  std::optional<Duration> Grace;
  std::vector<Duration> Steps;
  std::map<std::string, Duration> Limits;
  static constexpr auto fields =
      std::tuple{field("timeout", &Schedule::Timeout, omitWhenEmpty), field("grace", &Schedule::Grace),
                 field("steps", &Schedule::Steps), field("limits", &Schedule::Limits, omitWhenEmpty)};
};

TEST(Codec, AnAuthorsOwnKindComposesLikeTheBuiltIns) {
  Schedule doc;
  ASSERT_EQ(failureOf(read(R"({"timeout":"1m30s","grace":"2h","steps":["45s","1h0m5s"],"limits":{"a":"10m"}})", doc)),
            "(success)");
  EXPECT_EQ(doc.Timeout, Duration{90});
  EXPECT_EQ(doc.Grace, Duration{7200});
  // "1h0m5s" is 3600 + 0 + 5, so the second step is 3605. It is written back below as "1h5s",
  // since zero parts are dropped.
  EXPECT_EQ(doc.Steps, (std::vector<Duration>{{45}, {3605}}));
  EXPECT_EQ(written(write(doc)), R"({"timeout":"1m30s","grace":"2h","steps":["45s","1h5s"],"limits":{"a":"10m"}})"
                                 "\n");
  // Timeout is left out through the empty test of the duration's codec, and limits because the map
  // has no members. The unmarked grace and steps are written as null and [].
  EXPECT_EQ(written(write(Schedule{})), R"({"grace":null,"steps":[]})"
                                        "\n");

  struct Case {
    std::string_view input;
    std::string_view failure;
  };
  // The refused strings fail for different reasons: x is no unit, "s" has no number, and in "1s1h"
  // the hours come after the seconds. The other rows have the wrong JSON kind, so their messages
  // quote no value.
  constexpr Case kCases[] = {
      {R"({"timeout":"1m3x"})", "cannot read string 1m3x into timeout of type duration"},
      {R"({"timeout":90})", "cannot read number into timeout of type duration"},
      {R"({"grace":"s"})", "cannot read string s into grace of type optional duration"},
      {R"({"steps":["1s",true]})", "cannot read bool into steps[1] of type duration"},
      {R"({"limits":{"a":"1s1h"}})", "cannot read string 1s1h into limits.a of type duration"},
      {R"({"limits":[]})", "cannot read array into limits of type map of duration"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    Schedule wrong;
    EXPECT_EQ(failureOf(read(c.input, wrong)), c.failure);
  }

  Schedule negative;
  // The first step is valid, so the failure has to name the second, steps[1].
  negative.Steps = {{1}, {-1}};
  EXPECT_EQ(written(write(negative)), "(failure) cannot write steps[1] of type duration: a duration is never negative");
}

// A record declared inside the record that holds it, with initialised
// members, read into an optional and a list: the optional is filled, the
// initialisers of unread members hold.
struct Outer {
  struct Inner {
    // Differs from the zero a value-initialised number would have, so the output shows whether the
    // initialiser was applied.
    std::uint32_t Percent = 7;
    std::string Note = "none";
    static constexpr auto fields = std::tuple{field("percent", &Inner::Percent), field("note", &Inner::Note)};
  };
  // Starts absent, so reading an object has to create the record first, with its initialisers,
  // before setting members.
  std::optional<Inner> Canary;
  std::vector<Inner> Steps;
  static constexpr auto fields = std::tuple{field("canary", &Outer::Canary), field("steps", &Outer::Steps)};
};

TEST(Codec, NestedRecordWithInitialisersInOptionalAndList) {
  Outer doc;
  // Each object gives one member and leaves out the other. The canary therefore shows the default
  // note "none", and the step shows the default percent 7.
  ASSERT_TRUE(read(R"({"canary":{"percent":5},"steps":[{"note":"a"}]})", doc));
  EXPECT_EQ(written(write(doc)), R"({"canary":{"percent":5,"note":"none"},"steps":[{"percent":7,"note":"a"}]})"
                                 "\n");
}

}  // namespace
}  // namespace orvale::json
