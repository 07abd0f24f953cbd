// Declared limits: what the load and the check refuse, with which texts, and
// what the schema writes; the accepted pattern syntax; times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/reader.h"
#include "orvale/json/schema.h"
#include "orvale/json/writer.h"
#include "orvale/log/core.h"

namespace orvale::json {
namespace {

// A shared record with one field for each sort of limit, loaded, checked and described by the
// tests below. Each field is marked none, so null is accepted for it and its schema type includes
// "null". Changing a limit here means changing the failure texts in two tests and the expected
// schema in a third.
struct Limited {
  std::int64_t Count = 0;
  std::uint32_t Percent = 0;
  // Zero would itself fall outside this field's limits, which start above 0. The defaults of Name,
  // Label, Tags and Sizes also meet their own limits: "ab" has the least length of 2, and the list
  // and the map hold one entry each.
  double Ratio = 0.5;
  std::optional<std::int32_t> Step;
  std::string Name = "ab";
  std::string Label = "a";
  std::vector<std::string> Tags{"t"};
  std::map<std::string, std::int64_t> Sizes{{"s", 1}};
  // The bound on this field is the greatest int64, while the field can hold values up to twice
  // that, so checking it means comparing a signed bound with an unsigned value.
  std::uint64_t Huge = 0;
  // Designated initialisers must name the limits in the order in which their struct declares them.
  // A limit left out is not applied, and an integer then keeps only the range of its own type.
  static constexpr auto fields = std::tuple{
      field("count", &Limited::Count, none, {}, {.minimum = 0, .exclusiveMaximum = 10}),
      field("percent", &Limited::Percent, none, {}, {.maximum = 100}),
      field("ratio", &Limited::Ratio, none, {}, {.exclusiveMinimum = 0, .maximum = 1.5}),
      field("step", &Limited::Step, none, {}, {.minimum = -5}),
      field("name", &Limited::Name, none, {}, {.minLength = 2, .maxLength = 4}),
      field("label", &Limited::Label, none, {}, {.pattern = "^[a-z]+$"}),
      field("tags", &Limited::Tags, none, {}, {.minItems = 1, .maxItems = 3, .uniqueItems = true}),
      field("sizes", &Limited::Sizes, none, {}, {.minProperties = 1, .maxProperties = 2}),
      field("huge", &Limited::Huge, none, {}, {.exclusiveMaximum = std::numeric_limits<std::int64_t>::max()}),
  };
};

// Reads into a new record on each call, so no value from an earlier case can leak into the next.
// Success gives the empty string, which is why an empty failure in the table stands for a document
// that loads.
std::string loadFailure(std::string_view text) {
  Limited record;
  const Result<> loaded = read(text, record);
  return loaded ? std::string() : loaded.error().message;
}

struct LimitCase {
  std::string_view name;
  std::string_view document;
  // The part after the last colon appears only when a limit was broken. A value of the wrong kind
  // or out of the type's range ends at the type: "9" into count gives no limit, and neither does
  // 2^64 into huge.
  std::string_view failure;  // empty: loads
};

// Each kind of limit: at it, just past it, a value of another kind, absent.
TEST(Limits, TheLoadRefusesAValuePastALimitNamingValuePlaceAndLimit) {
  // Rows sit as close to a limit as the type allows: 5e-324 is the smallest double above 0, and
  // 1.5000000000000002 is the next double after 1.5. Lengths count characters: "äöüß" is 8 bytes
  // but 4 characters, and three surrogate pairs are 6 UTF-16 units but 3 characters. "ab" with a
  // line feed must fail, since $ means the very end of the text and not the place before a last
  // line feed. Where a member and the member count are both wrong, as in sizes, the member's
  // failure is the one given.
  const LimitCase cases[] = {
      {"minimum, at it", R"({"count": 0})", ""},
      {"minimum, past it", R"({"count": -1})", "cannot read number -1 into count of type int64: must be at least 0"},
      {"exclusive maximum, below it", R"({"count": 9})", ""},
      {"exclusive maximum, at it", R"({"count": 10})",
       "cannot read number 10 into count of type int64: must be below 10"},
      {"bound, another kind", R"({"count": "9"})", "cannot read string into count of type int64"},
      {"bound, null", R"({"count": null})", ""},
      {"maximum, at it", R"({"percent": 100})", ""},
      {"maximum, past it", R"({"percent": 101})",
       "cannot read number 101 into percent of type uint32: must be at most 100"},
      {"exclusive minimum, at it", R"({"ratio": 0})",
       "cannot read number 0 into ratio of type float64: must be above 0"},
      {"exclusive minimum, just above", R"({"ratio": 5e-324})", ""},
      {"fractional maximum, at it", R"({"ratio": 1.5})", ""},
      {"fractional maximum, just past", R"({"ratio": 1.5000000000000002})",
       "cannot read number 1.5000000000000002 into ratio of type float64: must be at most 1.5"},
      {"optional, at it", R"({"step": -5})", ""},
      {"optional, past it", R"({"step": -6})",
       "cannot read number -6 into step of type optional int32: must be at least -5"},
      {"optional, null", R"({"step": null})", ""},
      {"exclusive maximum of 2^63-1 on uint64, below", R"({"huge": 9223372036854775806})", ""},
      {"exclusive maximum of 2^63-1 on uint64, at it", R"({"huge": 9223372036854775807})",
       "cannot read number 9223372036854775807 into huge of type uint64: must be below 9223372036854775807"},
      {"bound, out of the type's range", R"({"huge": 18446744073709551616})",
       "cannot read number 18446744073709551616 into huge of type uint64"},
      {"least length, at it", R"({"name": "ab"})", ""},
      {"least length, past it", R"({"name": "a"})",
       "cannot read string a into name of type string: must be at least 2 characters long"},
      {"most length in characters, not bytes", R"({"name": "äöüß"})", ""},
      {"a pair of surrogate escapes is one character", R"({"name": "\ud83d\ude00\ud83d\ude00\ud83d\ude00"})", ""},
      {"most length, past it", R"({"name": "abcde"})",
       "cannot read string abcde into name of type string: must be at most 4 characters long"},
      {"length, another kind", R"({"name": 12})", "cannot read number into name of type string"},
      {"pattern, matching", R"({"label": "abc"})", ""},
      {"pattern, not matching", R"({"label": "ab1"})",
       "cannot read string ab1 into label of type string: must match ^[a-z]+$"},
      {"pattern, empty text", R"({"label": ""})", "cannot read string into label of type string: must match ^[a-z]+$"},
      {"pattern, escapes resolved first", R"({"label": "\u0061b"})", ""},
      {"pattern, a line feed at the end", R"({"label": "ab\n"})",
       "cannot read string ab\n into label of type string: must match ^[a-z]+$"},
      {"least items, at it", R"({"tags": ["a"]})", ""},
      {"least items, past it", R"({"tags": []})",
       "cannot read array into tags of type array of string: must hold at least 1 element"},
      {"most items, at it", R"({"tags": ["a", "b", "c"]})", ""},
      {"most items, past it", R"({"tags": ["a", "b", "c", "d"]})",
       "cannot read array into tags of type array of string: must hold at most 3 elements"},
      {"unique items", R"({"tags": ["a", "b", "a"]})",
       "cannot read array into tags of type array of string: must hold no element twice: [2] equals [0]"},
      {"items, another kind", R"({"tags": {}})", "cannot read object into tags of type array of string"},
      {"items, null clears the list", R"({"tags": null})", ""},
      {"least members, past it", R"({"sizes": {}})",
       "cannot read object into sizes of type map of int64: must hold at least 1 member"},
      {"most members, at it", R"({"sizes": {"a": 1, "b": 2}})", ""},
      {"most members, past it", R"({"sizes": {"a": 1, "b": 2, "c": 3}})",
       "cannot read object into sizes of type map of int64: must hold at most 2 members"},
      {"a member's own failure is reported, not the count", R"({"sizes": {"a": "x", "b": 2, "c": 3}})",
       "cannot read string into sizes.a of type int64"},
      {"all absent", R"({})", ""},
  };
  for (const LimitCase& c : cases) {
    EXPECT_EQ(loadFailure(c.document), c.failure) << c.name;
  }
}

// Unlike the load, which yields one error, the check carries on and collects a failure for each
// bad value. The null for step gives none, because a minimum does not apply to null.
TEST(Limits, TheCheckGivesEveryRefusalAtTheValuesPointer) {
  const std::vector<Failure> found =
      check<Limited>(R"({"count": 10, "name": "x", "tags": ["a", "a"], "sizes": {}, "step": null})");
  // These rows give the place in the dotted form used inside the messages, "count", not as the
  // JSON pointer "/count".
  const std::vector<Failure> expected = {
      {"count", "cannot read number 10 into count of type int64: must be below 10"},
      {"name", "cannot read string x into name of type string: must be at least 2 characters long"},
      {"tags", "cannot read array into tags of type array of string: must hold no element twice: [1] equals [0]"},
      {"sizes", "cannot read object into sizes of type map of int64: must hold at least 1 member"},
  };
  EXPECT_EQ(found, expected);
  // The pointers are compared on their own, as the rows above do not spell them out.
  std::vector<std::string> pointers;
  for (const Failure& failure : found) pointers.push_back(failure.pointer);
  EXPECT_EQ(pointers, (std::vector<std::string>{"/count", "/name", "/tags", "/sizes"}));
}

// A plain minimum or maximum replaces the end of the integer type's range: percent gets 100 where
// uint32 would give 4294967295. An exclusive bound is written as well as that range, so count has
// exclusiveMaximum 10 beside the int64 maximum. With no field marked required, there is no
// "required" list and the record itself may be null.
TEST(Limits, TheSchemaWritesEachLimitAsItsKeyword) {
  // The text is compared whole, so key order, indentation and the final line feed all count. Each
  // patternProperties entry covers the other letter cases of a name: its lookahead shuts out the
  // exact spelling, which "properties" already handles, and any name with a line feed. The ſ
  // stands beside s and S because Unicode case folding makes it an s.
  EXPECT_EQ(schema<Limited>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": [
    "object",
    "null"
  ],
  "properties": {
    "count": {
      "exclusiveMaximum": 10,
      "type": [
        "integer",
        "null"
      ],
      "minimum": 0,
      "maximum": 9223372036854775807
    },
    "percent": {
      "type": [
        "integer",
        "null"
      ],
      "minimum": 0,
      "maximum": 100
    },
    "ratio": {
      "exclusiveMinimum": 0,
      "maximum": 1.5,
      "type": [
        "number",
        "null"
      ]
    },
    "step": {
      "type": [
        "integer",
        "null"
      ],
      "minimum": -5,
      "maximum": 2147483647
    },
    "name": {
      "minLength": 2,
      "maxLength": 4,
      "type": [
        "string",
        "null"
      ]
    },
    "label": {
      "pattern": "^[a-z]+$",
      "type": [
        "string",
        "null"
      ]
    },
    "tags": {
      "minItems": 1,
      "maxItems": 3,
      "uniqueItems": true,
      "type": [
        "array",
        "null"
      ],
      "items": {
        "type": [
          "string",
          "null"
        ]
      }
    },
    "sizes": {
      "minProperties": 1,
      "maxProperties": 2,
      "type": [
        "object",
        "null"
      ],
      "additionalProperties": {
        "type": "integer",
        "minimum": -9223372036854775808,
        "maximum": 9223372036854775807
      }
    },
    "huge": {
      "exclusiveMaximum": 9223372036854775807,
      "type": [
        "integer",
        "null"
      ],
      "minimum": 0,
      "maximum": 18446744073709551615
    }
  },
  "patternProperties": {
    "^(?!count$|.*\\n)[cC][oO][uU][nN][tT]$": {
      "$ref": "#/properties/count"
    },
    "^(?!percent$|.*\\n)[pP][eE][rR][cC][eE][nN][tT]$": {
      "$ref": "#/properties/percent"
    },
    "^(?!ratio$|.*\\n)[rR][aA][tT][iI][oO]$": {
      "$ref": "#/properties/ratio"
    },
    "^(?!step$|.*\\n)[sSſ][tT][eE][pP]$": {
      "$ref": "#/properties/step"
    },
    "^(?!name$|.*\\n)[nN][aA][mM][eE]$": {
      "$ref": "#/properties/name"
    },
    "^(?!label$|.*\\n)[lL][aA][bB][eE][lL]$": {
      "$ref": "#/properties/label"
    },
    "^(?!tags$|.*\\n)[tT][aA][gG][sSſ]$": {
      "$ref": "#/properties/tags"
    },
    "^(?!sizes$|.*\\n)[sSſ][iI][zZ][eE][sSſ]$": {
      "$ref": "#/properties/sizes"
    },
    "^(?!huge$|.*\\n)[hH][uU][gG][eE]$": {
      "$ref": "#/properties/huge"
    }
  }
}
)");
}

// Both limits are on one secret field so that each kind of failure text can be tested for masking.
// The pattern has no $ at its end, so anything may follow the colon.
struct Credential {
  std::string Token;
  static constexpr auto fields =
      std::tuple{field("token", &Credential::Token, secret, {}, {.maxLength = 8, .pattern = "^[a-z]+:"})};
};

TEST(Limits, ASecretPastALimitIsMaskedInTheFailure) {
  // The token has 9 characters and no colon, so it breaks both limits, yet only one failure is
  // expected: the length is reported and the pattern is not.
  const std::vector<Failure> found = check<Credential>(R"({"token": "robot-k3y"})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "cannot read string *** into token of type string: must be at most 8 characters long");
  Credential record;
  // At 7 characters this token passes the length limit, so the capital R brings out the pattern's
  // failure. The load must mask the value just as the check does.
  const Result<> loaded = read(R"({"token": "Robot:k"})", record);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "cannot read string *** into token of type string: must match ^[a-z]+:");
}

// Bounds compare exactly, whatever the kinds of the value and the bound.
TEST(Limits, BoundsCompareExactlyAcrossKinds) {
  // This value, 2^63-1, has no exact double: converting it rounds up to 2^63. A comparison made in
  // doubles would therefore call the first row equal, where -1 is expected.
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view name;
    // Computed while the table is built, so the loop only compares numbers. The result must be
    // exactly -1, 0 or 1 and not merely have the right sign.
    int got;
    int expected;
  };
  // Each row defeats a simple conversion. Turning the bound -1 into uint64 would make it equal to
  // the uint64 maximum, and turning the value -1 into uint64 would put it above 0. Cutting the
  // bound 0.5 down to an integer would make it equal to 0. Negative zero must still equal 0.
  const Case cases[] = {
      {"int64 max against 2^63 as a double", detail::compare(kMost, Bound(9223372036854775808.0)), -1},
      {"int64 max against itself", detail::compare(kMost, Bound(kMost)), 0},
      {"0 against 0.5", detail::compare(std::int64_t{0}, Bound(0.5)), -1},
      {"1 against 0.5", detail::compare(std::int64_t{1}, Bound(0.5)), 1},
      {"-1 against -0.5", detail::compare(std::int64_t{-1}, Bound(-0.5)), -1},
      {"uint64 max against -1", detail::compare(std::numeric_limits<std::uint64_t>::max(), Bound(-1)), 1},
      {"uint64 max against 2^64 as a double",
       detail::compare(std::numeric_limits<std::uint64_t>::max(), Bound(18446744073709551616.0)), -1},
      {"-1 against uint64 0", detail::compare(std::int64_t{-1}, Bound(std::uint64_t{0})), -1},
      {"2^63 as a double against int64 max", detail::compare(9223372036854775808.0, Bound(kMost)), 1},
      {"0.1 against 0", detail::compare(0.1, Bound(0)), 1},
      {"-0.0 against 0", detail::compare(-0.0, Bound(0)), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Patterns, OnlyTheSyntaxEnginesReadAlikeIsAccepted) {
  // Several rows sit at a ceiling. ((a{10}){10}){10} multiplies to exactly 1000, and the
  // (a*){1000} beside it is not multiplied in, since only nested counts are. The empty pattern and
  // an empty last alternative, as in a|b|, are accepted too.
  const std::string_view accepted[] = {
      "^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$",
      "^sha256:[0-9a-f]{64}$",
      "",
      "a|b|",
      "(?:ab)+?c*?d??e{2,}f{1,3}?",
      "[\\]\\-\\\\][-a][a-]",
      "[^^]ü+[à-ÿ]",
      "\\.\\*\\/\\{\\}\\n\\t\\r",
      "(a{1000})",
      "((a{10}){10}){10}(a*){1000}",
      "[^a]{1000}b{1000}",
  };
  for (const std::string_view pattern : accepted) {
    // Checks the syntax alone, without running a match, so a failure here is told apart from one
    // raised by the engine below.
    const Result<> checked = checkPattern(pattern);
    EXPECT_TRUE(checked) << pattern << ": " << (checked ? "" : checked.error().message);
    // The engine compiles each: a match never fails for the pattern's sake.
    const Result<bool> matched = detail::patternMatches(pattern, "");
    // Tests that the match could be carried out, not that it succeeded: ^sha256:[0-9a-f]{64}$ does
    // not match the empty text, yet it must pass here.
    EXPECT_TRUE(matched) << pattern << ": " << (matched ? "" : matched.error().message);
  }
  struct Refused {
    std::string_view pattern;
    // The byte offset counts from 0 and points at the start of the offending construct, not at the
    // place where the trouble shows: "(a" is refused at its parenthesis, byte 0, and [a-z-0] at
    // its second hyphen, byte 4.
    std::string_view text;
  };
  // An open-ended repetition counts by its least: (a{2,}){501} gives 2 × 501 = 1002, past 1000.
  // The size limit weighs a negated class as more than one atom: [^a]{1000}[^b]{1000} would
  // otherwise be only 2000 atoms, well under 10000, while [^a]{1000}b{1000} is still accepted
  // above.
  const Refused refused[] = {
      {"a.b",
       "the pattern a.b leaves the accepted syntax at byte 1: the any-character dot (engines differ on the line ends "
       "it skips): use a class"},
      {"\\d+",
       "the pattern \\d+ leaves the accepted syntax at byte 0: an escape other than of a syntax character, / or - (in "
       "a class), \\n, \\r and \\t (\\d, \\w, \\s and \\b mean other characters to other engines)"},
      {"a(?=b)", "the pattern a(?=b) leaves the accepted syntax at byte 1: a group other than (...) and (?:...)"},
      {"(?<n>a)", "the pattern (?<n>a) leaves the accepted syntax at byte 0: a group other than (...) and (?:...)"},
      {"a{1001}", "the pattern a{1001} leaves the accepted syntax at byte 1: a repetition count above 1000"},
      {"a{3,2}",
       "the pattern a{3,2} leaves the accepted syntax at byte 1: a repetition whose most comes before its least"},
      {"a{,2}",
       "the pattern a{,2} leaves the accepted syntax at byte 1: a brace that opens no repetition {n}, {n,} or {n,m}: "
       "escape it"},
      {"*a", "the pattern *a leaves the accepted syntax at byte 0: a repetition with nothing before it to repeat"},
      {"^*", "the pattern ^* leaves the accepted syntax at byte 1: a repetition after an anchor"},
      {"a*+", "the pattern a*+ leaves the accepted syntax at byte 2: a repetition of a repetition: group the first"},
      {"[]a]",
       "the pattern []a] leaves the accepted syntax at byte 0: an empty class (engines read [] and []...] apart)"},
      {"[a-z-0]",
       "the pattern [a-z-0] leaves the accepted syntax at byte 4: a hyphen in a class that is neither first, last nor "
       "a range's: escape it"},
      {"[z-a]", "the pattern [z-a] leaves the accepted syntax at byte 1: a range whose end comes before its start"},
      {"[[a]]", "the pattern [[a]] leaves the accepted syntax at byte 1: an opening bracket in a class: escape it"},
      {"(a", "the pattern (a leaves the accepted syntax at byte 0: an opening parenthesis without its closing one"},
      {"a)", "the pattern a) leaves the accepted syntax at byte 1: a closing parenthesis without its opening one"},
      {"a}",
       "the pattern a} leaves the accepted syntax at byte 1: a closing bracket or brace without its opening one: "
       "escape it"},
      {"a\\", "the pattern a\\ leaves the accepted syntax at byte 1: a backslash at the end"},
      {"((a{10}){10}){11}",
       "the pattern ((a{10}){10}){11} leaves the accepted syntax at byte 13: repetitions nested in one another whose "
       "counts multiply to more than 1000"},
      {"(a{2,}){501}",
       "the pattern (a{2,}){501} leaves the accepted syntax at byte 7: repetitions nested in one another whose counts "
       "multiply to more than 1000"},
      {"[^a]{1000}[^b]{1000}",
       "the pattern [^a]{1000}[^b]{1000} leaves the accepted syntax at byte 0: too large: more than 10000 atoms with "
       "its "
       "repetitions written out"},
      {"a\xff", "the pattern a\xff leaves the accepted syntax at byte 1: a byte that begins no UTF-8 character"},
  };
  for (const Refused& r : refused) {
    const Result<> checked = checkPattern(r.pattern);
    // An assertion that stops the test, because the next line reads the error, which exists only
    // when the pattern was refused.
    ASSERT_FALSE(checked) << r.pattern;
    EXPECT_EQ(checked.error().message, r.text);
  }
}

// The suite's timeout is the guard: a backtracking engine would not finish
// this match in any time worth waiting for.
struct Nested {
  std::string Value;
  // A run of n letters can be split between the inner and the outer + in 2^(n-1) ways. The pattern
  // still passes the limit on nested counts, since both repetitions have a least of 1.
  static constexpr auto fields = std::tuple{field("value", &Nested::Value, none, {}, {.pattern = "^(a+)+$"})};
};

TEST(Patterns, APathologicalPatternMatchesALongTextInLinearTime) {
  // Long enough that even quadratic work would be costly: 100000 squared is ten thousand million
  // steps.
  const std::string text(100000, 'a');
  Nested record;
  EXPECT_TRUE(read(R"({"value": ")" + text + R"("})", record));
  EXPECT_EQ(record.Value, text);
  // The final "!" is what makes this hard. The plain run above matches on the first try in any
  // engine, but here no split can succeed, so a backtracking engine would try them all. The
  // failure text also has to carry the value in full, uncut.
  const Result<> loaded = read(R"({"value": ")" + text + R"(!"})", record);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "cannot read string " + text + "! into value of type string: must match ^(a+)+$");
}

struct Times {
  // The epoch is both the default and the value that counts as empty, so with omitWhenEmpty a time
  // of 1970-01-01T00:00:00Z is not written at all.
  std::chrono::sys_seconds At{};
  std::chrono::sys_time<std::chrono::milliseconds> Precise{};
  // A signed 64-bit count of nanoseconds ends in the year 2262, so a valid date in 2263 must be
  // refused here though the coarser fields could hold it. Being optional, it is named "optional
  // time" in failures.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> Fine;
  // All three fields are left out when empty, so a document that sets one of them is written back
  // with that member alone.
  static constexpr auto fields =
      std::tuple{field("at", &Times::At, omitWhenEmpty), field("precise", &Times::Precise, omitWhenEmpty),
                 field("fine", &Times::Fine, omitWhenEmpty)};
};

// Whatever form is read, one is written: UTC with capital T and Z, and a fraction without trailing
// zeros, so .2509 cut to milliseconds comes back as .25.
TEST(Times, RFC3339TextsAreReadAndWrittenBackInOneForm) {
  struct Case {
    std::string_view name;
    std::string_view document;
    std::string_view written;  // the whole document written back, or the load's failure
  };
  // An offset is subtracted to reach UTC: 13:30 at +01:30 is 12:00Z. The year is judged after that
  // step, so 9999-12-31T23:59:59-01:00 falls in year 10000 and is refused. Cutting a fraction goes
  // downward: 0.1 seconds before the epoch becomes one whole second before it, whereas rounding
  // toward zero would give the epoch, which is then left out. Of the century years, 2000 has a
  // leap day and 1900 has none.
  const Case cases[] = {
      {"UTC", R"({"at": "2027-03-01T12:00:00Z"})", R"({"at":"2027-03-01T12:00:00Z"})"},
      {"lower-case t and z", R"({"at": "2027-03-01t12:00:00z"})", R"({"at":"2027-03-01T12:00:00Z"})"},
      {"an offset east", R"({"at": "2027-03-01T13:30:00+01:30"})", R"({"at":"2027-03-01T12:00:00Z"})"},
      {"an offset west across midnight", R"({"at": "2027-02-28T23:00:00-01:00"})", R"({"at":"2027-03-01T00:00:00Z"})"},
      {"-00:00", R"({"at": "2027-03-01T12:00:00-00:00"})", R"({"at":"2027-03-01T12:00:00Z"})"},
      {"a fraction into seconds, cut toward the past", R"({"at": "1969-12-31T23:59:59.9Z"})",
       R"({"at":"1969-12-31T23:59:59Z"})"},
      {"a fraction into milliseconds", R"({"precise": "2027-03-01T12:00:00.2509Z"})",
       R"({"precise":"2027-03-01T12:00:00.25Z"})"},
      {"a long fraction into nanoseconds", R"({"fine": "2027-03-01T12:00:00.1234567891234Z"})",
       R"({"fine":"2027-03-01T12:00:00.123456789Z"})"},
      {"a fraction of zeros", R"({"fine": "2027-03-01T12:00:00.000Z"})", R"({"fine":"2027-03-01T12:00:00Z"})"},
      {"a leap day", R"({"at": "2024-02-29T00:00:00Z"})", R"({"at":"2024-02-29T00:00:00Z"})"},
      {"a leap day of a 400th year", R"({"at": "2000-02-29T00:00:00Z"})", R"({"at":"2000-02-29T00:00:00Z"})"},
      {"the last second of 9999", R"({"at": "9999-12-31T23:59:59Z"})", R"({"at":"9999-12-31T23:59:59Z"})"},
      {"the first second of 0000 by an offset", R"({"at": "0000-01-01T01:00:00+01:00"})",
       R"({"at":"0000-01-01T00:00:00Z"})"},
      {"an offset past 9999 in UTC", R"({"at": "9999-12-31T23:59:59-01:00"})",
       "cannot read string 9999-12-31T23:59:59-01:00 into at of type time"},
      {"an offset before 0000 in UTC", R"({"at": "0000-01-01T00:00:00+00:01"})",
       "cannot read string 0000-01-01T00:00:00+00:01 into at of type time"},
      {"the epoch is empty", R"({"at": "1970-01-01T00:00:00Z"})", R"({})"},
      {"null leaves it", R"({"at": null})", R"({})"},
      {"no leap day in 2023", R"({"at": "2023-02-29T00:00:00Z"})",
       "cannot read string 2023-02-29T00:00:00Z into at of type time"},
      {"no leap day in 1900", R"({"at": "1900-02-29T00:00:00Z"})",
       "cannot read string 1900-02-29T00:00:00Z into at of type time"},
      {"February 30", R"({"at": "2027-02-30T00:00:00Z"})",
       "cannot read string 2027-02-30T00:00:00Z into at of type time"},
      {"April 31", R"({"at": "2027-04-31T00:00:00Z"})", "cannot read string 2027-04-31T00:00:00Z into at of type time"},
      {"month 13", R"({"at": "2027-13-01T00:00:00Z"})", "cannot read string 2027-13-01T00:00:00Z into at of type time"},
      {"hour 24", R"({"at": "2027-03-01T24:00:00Z"})", "cannot read string 2027-03-01T24:00:00Z into at of type time"},
      {"a leap second", R"({"at": "2016-12-31T23:59:60Z"})",
       "cannot read string 2016-12-31T23:59:60Z into at of type time"},
      {"no offset", R"({"at": "2027-03-01T12:00:00"})", "cannot read string 2027-03-01T12:00:00 into at of type time"},
      {"an offset without its colon", R"({"at": "2027-03-01T12:00:00+0100"})",
       "cannot read string 2027-03-01T12:00:00+0100 into at of type time"},
      {"an offset of 24 hours", R"({"at": "2027-03-01T12:00:00+24:00"})",
       "cannot read string 2027-03-01T12:00:00+24:00 into at of type time"},
      {"a space for the T", R"({"at": "2027-03-01 12:00:00Z"})",
       "cannot read string 2027-03-01 12:00:00Z into at of type time"},
      {"a point without digits", R"({"at": "2027-03-01T12:00:00.Z"})",
       "cannot read string 2027-03-01T12:00:00.Z into at of type time"},
      {"a date alone", R"({"at": "2027-03-01"})", "cannot read string 2027-03-01 into at of type time"},
      {"beyond nanoseconds' range", R"({"fine": "2263-01-01T00:00:00Z"})",
       "cannot read string 2263-01-01T00:00:00Z into fine of type optional time"},
      {"a number", R"({"at": 0})", "cannot read number into at of type time"},
  };
  for (const Case& c : cases) {
    // A new record for each case, so the null row proves that the default stays in place and is
    // left out on writing.
    Times record;
    const Result<> loaded = read(c.document, record);
    // One column serves both outcomes without a flag: a document that fails unexpectedly has its
    // message compared with JSON text, and one that loads unexpectedly has its JSON compared with
    // a message, so either way the row fails.
    if (!loaded) {
      EXPECT_EQ(loaded.error().message, c.written) << c.name;
      continue;
    }
    const Result<std::string> written = write(record);
    ASSERT_TRUE(written) << c.name;
    // The writer ends its text with a line feed, which the table leaves out.
    EXPECT_EQ(*written, std::string(c.written) + "\n") << c.name;
  }
}

TEST(Times, AYearBeyond9999FailsTheWrite) {
  Times record;
  // Such a time can only be set in code, as the reader refuses any text whose UTC year is past
  // 9999. The write therefore needs its own check, or it would produce a text that could not be
  // read back.
  record.At = std::chrono::sys_days(std::chrono::year(10000) / 1 / 1);
  const Result<std::string> written = write(record);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "cannot write at of type time: its year is outside 0000 to 9999");
}

// The field is required, so its schema type is the bare "string" without "null", and it appears in
// the "required" list.
struct At {
  std::chrono::sys_seconds Expires{};
  static constexpr auto fields = std::tuple{field("expires", &At::Expires, required)};
};

TEST(Times, TheSchemaIsADateTimeText) {
  EXPECT_EQ(schema<At>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "expires": {
      "type": "string",
      "format": "date-time"
    }
  },
  "patternProperties": {
    "^(?!expires$|.*\\n)[eE][xX][pP][iI][rR][eE][sSſ]$": {
      "$ref": "#/properties/expires"
    }
  },
  "required": [
    "expires"
  ]
}
)");
}

TEST(Times, TheRuntimesInstantComparesWithADocumentsTime) {
  Times record;
  ASSERT_TRUE(read(R"({"at": "2024-03-05T14:07:09Z"})", record));
  // An instant is given as seconds since the epoch and nanoseconds within the second. 1709647629
  // is 2024-03-05T14:07:09Z, so the three instants lie one nanosecond before the document's time,
  // exactly on it and one nanosecond after.
  const log::Instant before{1709647628, 999999999};
  const log::Instant same{1709647629, 0};
  const log::Instant after{1709647629, 1};
  EXPECT_TRUE(before < record.At);
  EXPECT_TRUE(same == record.At);
  EXPECT_TRUE(after > record.At);
  EXPECT_FALSE(after <= record.At);
  // Far from the epoch: beyond the range of a count of nanoseconds.
  ASSERT_TRUE(read(R"({"at": "9999-12-31T23:59:59Z"})", record));
  // The year 9999 is about 2.5 × 10^20 nanoseconds from the epoch, while int64 ends near 9.2 ×
  // 10^18. Converting the document's time to nanoseconds before comparing would overflow.
  EXPECT_TRUE(after < record.At);
  ASSERT_TRUE(read(R"({"at": "0001-01-01T00:00:00Z"})", record));
  // The same on the negative side: year 1 lies about 6.2 × 10^19 nanoseconds before the epoch.
  EXPECT_TRUE(before > record.At);
}

}  // namespace
}  // namespace orvale::json
