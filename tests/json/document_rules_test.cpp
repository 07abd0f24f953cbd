// What a document must hold: required members, choices, every failure at
// once, a record's JSON Schema, and reading one value by its path.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/reader.h"
#include "orvale/json/schema.h"
#include "orvale/json/writer.h"

namespace orvale::json::testing {

// pass comes first and so has the value zero. That shows where a null list element is read as a
// default Verdict: it becomes pass, not an error.
enum class Verdict { pass, fail };
// Declared from low to critical, the reverse of the order in its Choices below. A std::map keyed
// by Severity therefore iterates low first while the writer puts critical first, so the tests can
// tell the two orders apart.
enum class Severity { low, medium, high, critical };
enum class NoTexts { a, b };   // no Choices: a member of it stops the build, naming json::Choices<E>
enum class Plain { on, off };  // texts declared as bare literals

}  // namespace orvale::json::testing

// Specialized outside the testing namespace because an explicit specialization has to sit in a
// namespace that encloses the primary template. The order of values is visible: it is the order of
// "one of pass, fail" in failures and of "enum" in the schema.
template <>
struct orvale::json::Choices<orvale::json::testing::Verdict> {
  static constexpr std::string_view typeName = "verdict";
  // The texts are wrapped in std::string_view so that each pair deduces to the same type, which
  // std::array needs to deduce its own element type and size.
  static constexpr std::array values{std::pair{std::string_view("pass"), testing::Verdict::pass},
                                     std::pair{std::string_view("fail"), testing::Verdict::fail}};
};

template <>
struct orvale::json::Choices<orvale::json::testing::Severity> {
  // This text stands for the type in failures, both for a value ("of type severity") and for a
  // map's key ("map of uint32 by severity").
  static constexpr std::string_view typeName = "severity";
  // Reordering these entries changes the order in which map keys are written, the lists in failure
  // messages and the schema's enum, all of which are compared literally below.
  static constexpr std::array values{std::pair{std::string_view("critical"), testing::Severity::critical},
                                     std::pair{std::string_view("high"), testing::Severity::high},
                                     std::pair{std::string_view("medium"), testing::Severity::medium},
                                     std::pair{std::string_view("low"), testing::Severity::low}};
};

template <>
struct orvale::json::Choices<orvale::json::testing::Plain> {
  static constexpr std::string_view typeName = "switch";
  // Deduction decays "on" and "off" to const char*, so the pairs share a type although the
  // literals differ in length. The codec has to accept that text type as well as std::string_view.
  static constexpr std::array values{std::pair{"on", testing::Plain::on}, std::pair{"off", testing::Plain::off}};
};

// Checked while compiling: an enum with Choices can key a map, and an enum without them has no
// codec at all.
static_assert(orvale::json::HasCodec<std::map<orvale::json::testing::Severity, std::uint32_t>>);
static_assert(!orvale::json::HasCodec<orvale::json::testing::NoTexts>);

namespace orvale::json::testing {
namespace {

/// A canary judge's document: a window, weighted targets, an optional
/// override with a verdict, limits, and choices composed in a list and a map.
struct Judge {
  // Has no name constant, so failures call it "object", as in "array of object"; compare
  // Budget::Finding, which is reported by its name.
  struct Target {
    std::string Name;
    std::int64_t Weight = 0;
    // Name is not required, so it may be missing or null. Weight's default of 0 never stands in
    // for a missing weight, because the load fails instead.
    static constexpr auto fields = std::tuple{field("name", &Target::Name), field("weight", &Target::Weight, required)};
  };
  // Optional as a whole inside Judge, but once the object is present its verdict must be too:
  // "override":{} fails while leaving override out succeeds.
  struct Override {
    Verdict Value = Verdict::pass;
    std::string Reason;
    // reason has no omitWhenEmpty, so an empty one is still written as "reason":"".
    static constexpr auto fields =
        std::tuple{field("verdict", &Override::Value, required), field("reason", &Override::Reason)};
  };
  std::uint32_t WindowMinutes = 0;
  // required acts on the load and omitWhenEmpty on the write. An empty list in the input satisfies
  // the load, and the same empty list is left out of the written text.
  std::vector<Target> Targets;
  std::optional<Override> Overridden;
  // The optional value type is what lets a null entry be kept. With a plain double the entry would
  // be refused, as a null in ByStage is.
  std::map<std::string, std::optional<double>> Limits;
  // A null element is accepted here and becomes Verdict::pass, whereas a null entry in ByStage is
  // a failure.
  std::vector<Verdict> History;
  std::map<std::string, Verdict> ByStage;
  // Required and optional together: the member has to be present, but null is a valid value for it
  // and means there is no note.
  std::optional<std::string> Note;
  // Takes a value of any kind, so its schema is the empty object.
  RawValue Extra;
  // Used as the schema's title and in failures about the whole document, such as "into the
  // document of type Judge".
  static constexpr std::string_view name = "Judge";
  // The order here fixes the order of written members and of schema properties, and it decides
  // which missing member is reported first: "{}" names window_minutes. The optional last argument
  // becomes the schema's description.
  static constexpr auto fields = std::tuple{
      field("window_minutes", &Judge::WindowMinutes, required, "the window in minutes"),
      field("targets", &Judge::Targets, required | omitWhenEmpty),
      field("override", &Judge::Overridden, omitWhenEmpty),
      field("limits", &Judge::Limits, omitWhenEmpty),
      field("history", &Judge::History, omitWhenEmpty),
      field("by_stage", &Judge::ByStage, omitWhenEmpty),
      field("note", &Judge::Note, required, "free text; null when there is none"),
      field("extra", &Judge::Extra, omitWhenEmpty),
  };
};

// Turns an outcome into one comparable string, so a mismatch prints the actual message. The error
// is touched only on failure. This overload serves loads, which return no value; the template
// below serves results that carry one.
std::string failureOf(const Result<>& result) { return result ? "(success)" : result.error().message; }

template <class T>
std::string failureOf(const Result<T>& result) {
  return result ? "(success)" : result.error().message;
}

// Holds the three required members and one target, with note as null to show that null meets the
// requirement. Two tests share it as their good case.
constexpr std::string_view kValid = R"({"window_minutes":30,"targets":[{"name":"a","weight":1}],"note":null})";

// Each row is one load and the single failure it reports, or "(success)". The rows depend on each
// other's contrasts: member names match in another case, choice texts do not.
TEST(DocumentRules, RequiredMembersAndChoicesOnLoad) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view failure;
  };
  // Indexes in paths count from zero, so in [{"weight":1},{"name":"b"}] the record lacking its
  // weight is targets[1]. A missing member is known only when its object closes: with targets
  // before a bad window_minutes, targets[0].weight is reported first because that inner brace
  // comes earlier in the text. The "(one of ...)" list is added only for a string that matches no
  // choice; a number, bool or null gets the type alone.
  constexpr Case kCases[] = {
      {"all present", kValid, "(success)"},
      {"a top-level member missing", R"({"targets":[],"note":"x"})",
       "missing required member window_minutes of type uint32"},
      {"a list element's member missing", R"({"window_minutes":1,"targets":[{"weight":1},{"name":"b"}],"note":""})",
       "missing required member targets[1].weight of type int64"},
      {"missing is reported at the closing brace, in document order",
       R"({"targets":[{"name":"b"}],"window_minutes":"x","note":1})",
       "missing required member targets[0].weight of type int64"},
      {"another spelling selects the field", R"({"WINDOW_MINUTES":1,"Targets":[],"Note":"x"})", "(success)"},
      {"null into a required scalar", R"({"window_minutes":null,"targets":[],"note":"x"})",
       "cannot read null into window_minutes of type uint32"},
      {"null into a required list", R"({"window_minutes":1,"targets":null,"note":"x"})",
       "cannot read null into targets of type array of object"},
      {"null into a required optional is absent", R"({"window_minutes":1,"targets":[],"note":null})", "(success)"},
      {"a null element of a list of records with required members",
       R"({"window_minutes":1,"targets":[{"weight":1},null],"note":"x"})",
       "cannot read null into targets[1] of type object"},
      {"the empty document lacks the first", "{}", "missing required member window_minutes of type uint32"},
      {"a null document of a record with required members", "null", "cannot read null into the document of type Judge"},
      {"a choice", R"({"window_minutes":1,"targets":[],"note":"","override":{"verdict":"fail"}})", "(success)"},
      {"a text that is none of the choices",
       R"({"window_minutes":1,"targets":[],"note":"","override":{"verdict":"maybe"}})",
       "cannot read string maybe into override.verdict of type verdict (one of pass, fail)"},
      {"a choice of another kind", R"({"window_minutes":1,"targets":[],"note":"","override":{"verdict":7}})",
       "cannot read number into override.verdict of type verdict"},
      {"a required choice met with null", R"({"window_minutes":1,"targets":[],"note":"","override":{"verdict":null}})",
       "cannot read null into override.verdict of type verdict"},
      {"a required choice missing", R"({"window_minutes":1,"targets":[],"note":"","override":{}})",
       "missing required member override.verdict of type verdict"},
      {"choices in a list", R"({"window_minutes":1,"targets":[],"note":"","history":["pass","Pass"]})",
       "cannot read string Pass into history[1] of type verdict (one of pass, fail)"},
      {"choices in a map", R"({"window_minutes":1,"targets":[],"note":"","by_stage":{"eu":"pass","us":true}})",
       "cannot read bool into by_stage.us of type verdict"},
      {"a null map entry of a kind null gives nothing",
       R"({"window_minutes":1,"targets":[],"note":"","by_stage":{"eu":"pass","us":null}})",
       "cannot read null into by_stage.us of type verdict"},
      {"a null map entry of an optional is kept", R"({"window_minutes":1,"targets":[],"note":"","limits":{"p":null}})",
       "(success)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new document for each row, since a load can leave existing members untouched and values
    // from an earlier row could otherwise remain.
    Judge doc;
    EXPECT_EQ(failureOf(read(c.input, doc)), c.failure);
  }
}

// Loads choices in a member, a list and a map, writes them back, then makes one value unwritable.
TEST(DocumentRules, ChoicesReadAndWriteTheirTexts) {
  Judge doc;
  ASSERT_EQ(failureOf(read(R"({"window_minutes":5,"targets":[],"note":null,"override":{"verdict":"fail"},)"
                           R"("history":["fail",null,"pass"],"by_stage":{"eu":"fail"}})",
                           doc)),
            "(success)");
  // Must be an ASSERT: the next line and the end of the test dereference Overridden.
  ASSERT_TRUE(doc.Overridden.has_value());
  EXPECT_EQ(doc.Overridden->Value, Verdict::fail);
  // The middle element was null in the input and arrives as the default Verdict, so the list keeps
  // its length of three.
  EXPECT_EQ(doc.History, (std::vector<Verdict>{Verdict::fail, Verdict::pass, Verdict::pass}));
  EXPECT_EQ(doc.ByStage, (std::map<std::string, Verdict>{{"eu", Verdict::fail}}));
  Result<std::string> text = write(doc, {});
  ASSERT_TRUE(text) << text.error().message;
  // Members follow the order of Judge::fields, not of the input, which is why note comes last.
  // targets, limits and extra are empty and left out; note lacks omitWhenEmpty and appears as
  // null. The text ends with a newline.
  EXPECT_EQ(*text, R"({"window_minutes":5,"override":{"verdict":"fail","reason":""},"history":["fail","pass","pass"],)"
                   R"("by_stage":{"eu":"fail"},"note":null})"
                   "\n");

  // Verdict has a fixed underlying type, so holding 7 is well defined in C++. No text belongs to
  // it, and the write fails with the number in its message.
  doc.Overridden->Value = static_cast<Verdict>(7);
  EXPECT_EQ(failureOf(write(doc, {})), "cannot write override.verdict of type verdict: 7 is not one of its choices");
}

// A load stops at one failure; check goes on and collects them. The test pins the full list, its
// order, and that both agree on the first.
TEST(DocumentRules, CheckListsEveryFailureInDocumentOrder) {
  struct Case {
    const char* name;
    std::string_view input;
    // Rows give path and message alone; the pointers of failures are compared in later tests.
    std::vector<Failure> failures;
  };
  // In the large row, window_minutes is reported near the end because it stands last in the text,
  // and note after it because a missing member is found at the closing brace. A verdict that is
  // present but wrong is reported once, not also as missing. The number itself is quoted when the
  // target is numeric (1.5, 1e400, -1) but not when the target is a string.
  const Case kCases[] = {
      {"valid", kValid, {}},
      {"null", " null ", {{"", "cannot read null into the document of type Judge"}}},
      {"not JSON: the syntax failure alone", R"({"window_minutes":"x",)", {{"", "unexpected end of JSON input"}}},
      {"not an object", "[1]", {{"", "cannot read array into the document of type Judge"}}},
      {"every kind of failure",
       R"({"targets":[{"name":"a","weight":1.5},{"name":2}],"override":{"verdict":"maybe"},)"
       R"("limits":{"p99":1e400,"p50":"x"},"history":[true],"window_minutes":-1})",
       {
           {"targets[0].weight", "cannot read number 1.5 into targets[0].weight of type int64"},
           {"targets[1].name", "cannot read number into targets[1].name of type string"},
           {"targets[1].weight", "missing required member targets[1].weight of type int64"},
           {"override.verdict", "cannot read string maybe into override.verdict of type verdict (one of pass, fail)"},
           {"limits.p99", "cannot read number 1e400 into limits.p99 of type optional float64"},
           {"limits.p50", "cannot read string into limits.p50 of type optional float64"},
           {"history[0]", "cannot read bool into history[0] of type verdict"},
           {"window_minutes", "cannot read number -1 into window_minutes of type uint32"},
           {"note", "missing required member note of type optional string"},
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // check takes the record as a type argument and needs no object to fill.
    const std::vector<Failure> found = check<Judge>(c.input);
    EXPECT_EQ(found, c.failures);
    Judge doc;
    // Also holds for the row with broken syntax: the load reports the unexpected end of input,
    // although a wrong window_minutes stands earlier in the text.
    EXPECT_EQ(failureOf(read(c.input, doc)), found.empty() ? "(success)" : found.front().message);
  }
}

TEST(DocumentRules, ReadAtFollowsAPath) {
  // Holds what the rows below need: nested objects, a list of mixed kinds, a repeated key, and one
  // target whose weight has the wrong kind. It is not a valid Judge, and readAt still reads single
  // values from it.
  const std::string_view doc =
      R"({"extra":{"image":{"tag":"1.4","digest":null},"n":[10,{"w":-3}]},"targets":[{"weight":2},{"weight":"x"}],)"
      R"("a":1,"a":2})";
  EXPECT_EQ(*readAt<std::string>(doc, "extra.image.tag"), "1.4");
  // Indexes and names can follow one another: n[1] is the second element, the object {"w":-3}, and
  // .w goes into it.
  EXPECT_EQ(*readAt<std::int64_t>(doc, "extra.n[1].w"), -3);
  EXPECT_EQ(*readAt<std::int64_t>(doc, "a"), 2);  // the last of a repeated key
  // A null that is found reads as the type's empty value here, which differs from a path that
  // leads nowhere.
  EXPECT_EQ(*readAt<std::string>(doc, "extra.image.digest"), "");
  // A path may end at a whole record. The bad weight in targets[1] does not disturb reading
  // targets[0].
  const Result<Judge::Target> target = readAt<Judge::Target>(doc, "targets[0]");
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->Weight, 2);
  const Result<RawValue> extra = readAt<RawValue>(doc, "extra");
  ASSERT_TRUE(extra) << extra.error().message;
  // A raw value can itself be searched, with the path starting inside it: n[0], not extra.n[0].
  EXPECT_EQ(*readAt<std::uint32_t>(*extra, "n[0]"), 10u);

  struct Case {
    std::string_view path;
    std::string_view failure;
  };
  // A missing value is reported at the step that failed, so extra.nope.tag stops at extra.nope.
  // Keys here match exactly: Extra finds nothing, unlike a record's members on load. An index into
  // an object is a missing value, while a malformed path is refused as invalid. The empty path
  // means the whole document.
  constexpr Case kCases[] = {
      {"extra.image.size", "no value at extra.image.size"},
      {"extra.nope.tag", "no value at extra.nope"},
      {"extra.n[2]", "no value at extra.n[2]"},
      {"extra.image[0]", "no value at extra.image[0]"},
      {"Extra", "no value at Extra"},
      {"targets[1].weight", "cannot read string into targets[1].weight of type uint32"},
      {"extra.n[1].w", "cannot read number -3 into extra.n[1].w of type uint32"},
      {"targets[0]", "cannot read object into targets[0] of type uint32"},
      {"", "cannot read object into the document of type uint32"},
      {"extra..tag", "invalid path extra..tag"},
      {".extra", "invalid path .extra"},
      {"extra.", "invalid path extra."},
      {"targets[x]", "invalid path targets[x]"},
      {"targets[]", "invalid path targets[]"},
      {"targets[1", "invalid path targets[1"},
      {"targets[1]weight", "invalid path targets[1]weight"},
      {"extra]", "invalid path extra]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Asking for uint32 throughout makes the paths that do lead to a value fail as well, by kind
    // or, for -3, by range.
    EXPECT_EQ(failureOf(readAt<std::uint32_t>(doc, c.path)), c.failure);
  }
  // Broken JSON is reported as a syntax failure, even though the key asked for has already
  // appeared.
  EXPECT_EQ(failureOf(readAt<std::uint32_t>(std::string_view(R"({"a":)"), "a")), "unexpected end of JSON input");
  // A default RawValue holds no JSON, and that counts as a missing value, not as a syntax failure.
  EXPECT_EQ(failureOf(readAt<std::uint32_t>(RawValue(), "a")), "no value at a");
}

TEST(DocumentRules, SchemaOfARecord) {
  // Compared as a whole, so order and spacing count. Null is allowed where the load takes it: in
  // name, limits entries and history items, but not in targets, its items or by_stage entries.
  // Each patternProperties entry sends other spellings of a member to the same schema by $ref; its
  // lookahead leaves out the exact spelling, which properties already covers, and names with a
  // newline. The class [sSſ] includes the long s, which folds to s. "required" lists exact names.
  EXPECT_EQ(schema<Judge>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "Judge",
  "type": "object",
  "properties": {
    "window_minutes": {
      "description": "the window in minutes",
      "type": "integer",
      "minimum": 0,
      "maximum": 4294967295
    },
    "targets": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "name": {
            "type": [
              "string",
              "null"
            ]
          },
          "weight": {
            "type": "integer",
            "minimum": -9223372036854775808,
            "maximum": 9223372036854775807
          }
        },
        "patternProperties": {
          "^(?!name$|.*\\n)[nN][aA][mM][eE]$": {
            "$ref": "#/properties/targets/items/properties/name"
          },
          "^(?!weight$|.*\\n)[wW][eE][iI][gG][hH][tT]$": {
            "$ref": "#/properties/targets/items/properties/weight"
          }
        },
        "required": [
          "weight"
        ]
      }
    },
    "override": {
      "type": [
        "object",
        "null"
      ],
      "properties": {
        "verdict": {
          "enum": [
            "pass",
            "fail"
          ]
        },
        "reason": {
          "type": [
            "string",
            "null"
          ]
        }
      },
      "patternProperties": {
        "^(?!verdict$|.*\\n)[vV][eE][rR][dD][iI][cC][tT]$": {
          "$ref": "#/properties/override/properties/verdict"
        },
        "^(?!reason$|.*\\n)[rR][eE][aA][sSſ][oO][nN]$": {
          "$ref": "#/properties/override/properties/reason"
        }
      },
      "required": [
        "verdict"
      ]
    },
    "limits": {
      "type": [
        "object",
        "null"
      ],
      "additionalProperties": {
        "type": [
          "number",
          "null"
        ]
      }
    },
    "history": {
      "type": [
        "array",
        "null"
      ],
      "items": {
        "enum": [
          "pass",
          "fail",
          null
        ]
      }
    },
    "by_stage": {
      "type": [
        "object",
        "null"
      ],
      "additionalProperties": {
        "enum": [
          "pass",
          "fail"
        ]
      }
    },
    "note": {
      "description": "free text; null when there is none",
      "type": [
        "string",
        "null"
      ]
    },
    "extra": {}
  },
  "patternProperties": {
    "^(?!window_minutes$|.*\\n)[wW][iI][nN][dD][oO][wW]_[mM][iI][nN][uU][tT][eE][sSſ]$": {
      "$ref": "#/properties/window_minutes"
    },
    "^(?!targets$|.*\\n)[tT][aA][rR][gG][eE][tT][sSſ]$": {
      "$ref": "#/properties/targets"
    },
    "^(?!override$|.*\\n)[oO][vV][eE][rR][rR][iI][dD][eE]$": {
      "$ref": "#/properties/override"
    },
    "^(?!limits$|.*\\n)[lL][iI][mM][iI][tT][sSſ]$": {
      "$ref": "#/properties/limits"
    },
    "^(?!history$|.*\\n)[hH][iI][sSſ][tT][oO][rR][yY]$": {
      "$ref": "#/properties/history"
    },
    "^(?!by_stage$|.*\\n)[bB][yY]_[sSſ][tT][aA][gG][eE]$": {
      "$ref": "#/properties/by_stage"
    },
    "^(?!note$|.*\\n)[nN][oO][tT][eE]$": {
      "$ref": "#/properties/note"
    },
    "^(?!extra$|.*\\n)[eE][xX][tT][rR][aA]$": {
      "$ref": "#/properties/extra"
    }
  },
  "required": [
    "window_minutes",
    "targets",
    "note"
  ]
}
)");
}

/// A tree: a record held, through a list, inside itself.
struct Tree {
  std::string Name;
  // A vector of the still incomplete Tree is allowed since C++17, and it is what makes the record
  // recursive.
  std::vector<Tree> Kids;
  static constexpr auto fields = std::tuple{field("name", &Tree::Name), field("kids", &Tree::Kids)};
};
// Root is required and so cannot be null, while a Tree in Kids can. The schema below has to
// express both with one definition of Tree.
struct Forest {
  Tree Root;
  static constexpr auto fields = std::tuple{field("root", &Forest::Root, required)};
};

TEST(DocumentRules, SchemaOfARecordInsideItselfRefersToIt) {
  // Writing Tree out again inside kids would never end, so the items point back to
  // #/properties/root. That schema does not admit null, because root is required, so anyOf adds
  // null for list elements. There is no title because Forest has no name constant.
  EXPECT_EQ(schema<Forest>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "root": {
      "type": "object",
      "properties": {
        "name": {
          "type": [
            "string",
            "null"
          ]
        },
        "kids": {
          "type": [
            "array",
            "null"
          ],
          "items": {
            "anyOf": [
              {
                "$ref": "#/properties/root"
              },
              {
                "type": "null"
              }
            ]
          }
        }
      },
      "patternProperties": {
        "^(?!name$|.*\\n)[nN][aA][mM][eE]$": {
          "$ref": "#/properties/root/properties/name"
        },
        "^(?!kids$|.*\\n)[kKK][iI][dD][sSſ]$": {
          "$ref": "#/properties/root/properties/kids"
        }
      }
    }
  },
  "patternProperties": {
    "^(?!root$|.*\\n)[rR][oO][oO][tT]$": {
      "$ref": "#/properties/root"
    }
  },
  "required": [
    "root"
  ]
}
)");
}

/// A vulnerability budget gate's document: findings with a required id and
/// severity, a required budget keyed by severity, and the kinds that keep
/// null as a value.
struct Budget {
  // Both members are required, so a null Finding is refused wherever it would have to become a
  // record; only an optional one may be null.
  struct Finding {
    std::string Id;
    Severity Level = Severity::low;
    static constexpr std::string_view name = "Finding";
    static constexpr auto fields =
        std::tuple{field("id", &Finding::Id, required), field("severity", &Finding::Level, required)};
  };
  // Its own member is not required, yet a null Source is refused too: accepting it would produce a
  // Finding without an id or a severity.
  struct Source {
    Finding First;  // holds required members one level down
    static constexpr auto fields = std::tuple{field("first", &Source::First)};
  };
  std::vector<Finding> Findings;
  // Appears as "budget" in the JSON, and failures use that name, not Limits.
  std::map<Severity, std::uint32_t> Limits;
  // A null entry is refused here, since it would turn into a count of 0 that nobody wrote. In the
  // next three maps null is a value the entry can hold, and it is kept.
  std::map<std::string, std::uint32_t> Counts;
  std::map<std::string, std::optional<std::uint32_t>> Maybe;
  std::map<std::string, std::vector<std::string>> Lists;
  std::map<std::string, RawValue> Raw;
  // The optional takes null as absent, although Finding itself refuses it.
  std::optional<Finding> Waived;
  std::optional<Source> From;
  std::vector<Source> Sources;
  std::optional<Verdict> Outcome;
  static constexpr std::string_view name = "Budget";
  // None of these has omitWhenEmpty, so a write emits all ten members, with empty ones as {}, []
  // or null.
  static constexpr auto fields = std::tuple{field("findings", &Budget::Findings, required),
                                            field("budget", &Budget::Limits, required),
                                            field("counts", &Budget::Counts),
                                            field("maybe", &Budget::Maybe),
                                            field("lists", &Budget::Lists),
                                            field("raw", &Budget::Raw),
                                            field("waived", &Budget::Waived),
                                            field("from", &Budget::From),
                                            field("sources", &Budget::Sources),
                                            field("outcome", &Budget::Outcome)};
};

/// Records without required members, at any depth of their own fields, keep
/// null as "no change".
struct Loose {
  Tree Root;
  std::vector<Tree> Trees;
  static constexpr auto fields = std::tuple{field("root", &Loose::Root), field("trees", &Loose::Trees)};
};

// Budget refuses null for its own required members and Source for those of the Finding it holds.
// Loose has none at any depth, and the check has to come to an end although Tree contains itself.
static_assert(detail::kRefusesNull<Budget> && detail::kRefusesNull<Budget::Source> && !detail::kRefusesNull<Loose>);

// A null must not become a record with default values or a map entry of zero. Each row is run
// through both the load and check.
TEST(DocumentRules, NullNeverMakesARecordOrAnEntryOutOfNothing) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view failure;
  };
  // Type names are built from parts: "map of uint32 by severity" joins the value's type and the
  // key's typeName. A misspelt key such as critcal is refused even though its value 0 is fine, so
  // a limit cannot silently go missing. High is refused as well, because choice keys, unlike
  // member names, do not ignore case.
  constexpr Case kCases[] = {
      {"valid", R"({"findings":[],"budget":{}})", "(success)"},
      {"the document", "null", "cannot read null into the document of type Budget"},
      {"a list element", R"({"findings":[null],"budget":{}})", "cannot read null into findings[0] of type Finding"},
      {"a required map", R"({"findings":[],"budget":null})",
       "cannot read null into budget of type map of uint32 by severity"},
      {"a required list", R"({"findings":null,"budget":{}})",
       "cannot read null into findings of type array of Finding"},
      {"a map entry by choice", R"({"findings":[],"budget":{"high":null,"critical":0}})",
       "cannot read null into budget.high of type uint32"},
      {"a map entry by text", R"({"findings":[],"budget":{},"counts":{"a":null}})",
       "cannot read null into counts.a of type uint32"},
      {"a map entry of optionals is kept", R"({"findings":[],"budget":{},"maybe":{"a":null}})", "(success)"},
      {"a map entry of lists is kept", R"({"findings":[],"budget":{},"lists":{"a":null}})", "(success)"},
      {"a map entry of raw values is kept", R"({"findings":[],"budget":{},"raw":{"a":null}})", "(success)"},
      {"an optional record is absent", R"({"findings":[],"budget":{},"waived":null,"from":null})", "(success)"},
      {"a record holding a record with required members", R"({"findings":[],"budget":{},"sources":[null]})",
       "cannot read null into sources[0] of type object"},
      {"a member of it", R"({"findings":[],"budget":{},"from":{"first":null}})",
       "cannot read null into from.first of type Finding"},
      {"a key that is none of the choices", R"({"findings":[],"budget":{"critcal":0}})",
       "cannot read key critcal into budget of type severity (one of critical, high, medium, low)"},
      {"choice keys match byte for byte", R"({"findings":[],"budget":{"High":0}})",
       "cannot read key High into budget of type severity (one of critical, high, medium, low)"},
      {"a choice key's value of another kind", R"({"findings":[],"budget":{"high":"x"}})",
       "cannot read string into budget.high of type uint32"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Budget doc;
    EXPECT_EQ(failureOf(read(c.input, doc)), c.failure);
    const std::vector<Failure> found = check<Budget>(c.input);
    // Only the first failure is compared, since the load reports no more than one.
    EXPECT_EQ(found.empty() ? "(success)" : found.front().message, c.failure);
  }

  // Records without required members keep today's rule.
  Loose loose;
  // Set beforehand to tell "left unchanged" from "reset to empty" when root is null.
  loose.Root.Name = "kept";
  EXPECT_EQ(failureOf(read(R"({"root":null,"trees":[null]})", loose)), "(success)");
  EXPECT_EQ(loose.Root.Name, "kept");
  // The null element still adds a Tree to the list, because Tree has no required members.
  EXPECT_EQ(loose.Trees.size(), 1u);
  EXPECT_EQ(failureOf(read("null", loose)), "(success)");
}

TEST(DocumentRules, MapKeysAsChoices) {
  Budget doc;
  // low occurs twice and the later value, 3, replaces 9.
  ASSERT_EQ(failureOf(read(R"({"findings":[],"budget":{"low":9,"critical":0,"high":1,"low":3}})", doc)), "(success)");
  EXPECT_EQ(doc.Limits,
            (std::map<Severity, std::uint32_t>{{Severity::low, 3}, {Severity::high, 1}, {Severity::critical, 0}}));
  // Written in the choices' declared order.
  Result<std::string> text = write(doc, {});
  ASSERT_TRUE(text) << text.error().message;
  // critical is written first although the map iterates from low, and medium is absent because the
  // map has no entry for it.
  EXPECT_EQ(*text, R"({"findings":[],"budget":{"critical":0,"high":1,"low":3},"counts":{},"maybe":{},"lists":{},)"
                   R"("raw":{},"waived":null,"from":null,"sources":[],"outcome":null})"
                   "\n");
  doc.Limits[static_cast<Severity>(7)] = 1;
  // The failure names the map as a whole, since a key without a text cannot form a path to its
  // entry.
  EXPECT_EQ(failureOf(write(doc, {})),
            "cannot write budget of type map of uint32 by severity: 7 is not one of its choices");
  // A refused key's value is still checked, as validators check it beside
  // the key; a load reports the key alone.
  const std::vector<Failure> expected{
      {"budget", "cannot read key critcal into budget of type severity (one of critical, high, medium, low)"},
      {"budget.critcal", "cannot read string into budget.critcal of type uint32"},
      {"budget.low", "cannot read null into budget.low of type uint32"},
      {"budget.high", "cannot read number -1 into budget.high of type uint32"},
  };
  const std::vector<Failure> found =
      check<Budget>(R"({"findings":[],"budget":{"crit\u0063al":"x","lo\u0077":null,"high":-1}})");
  EXPECT_EQ(found, expected);
  // The refused key points to the map and the bad value beneath it to its own entry, so the first
  // two pointers differ.
  std::vector<std::string> pointers;
  for (const Failure& failure : found) pointers.push_back(failure.pointer);
  EXPECT_EQ(pointers, (std::vector<std::string>{"/budget", "/budget/critcal", "/budget/low", "/budget/high"}));
  EXPECT_EQ(failureOf(read(R"({"findings":[],"budget":{"critcal":"x"}})", doc)), expected.front().message);
}

// Texts declared as bare literals (const char*) read and write as those
// declared as std::string_view, in a member and as a map's keys.
struct Switches {
  Plain Main = Plain::on;
  std::map<Plain, std::int64_t> Counts;
  static constexpr auto fields = std::tuple{field("main", &Switches::Main), field("counts", &Switches::Counts)};
};

TEST(DocumentRules, ChoicesDeclaredWithBareLiterals) {
  // Starts with Main as on, so reading "off" has to change it.
  Switches doc;
  ASSERT_EQ(failureOf(read(R"({"main":"off","counts":{"off":2,"on":1}})", doc)), "(success)");
  EXPECT_EQ(doc.Main, Plain::off);
  EXPECT_EQ(doc.Counts, (std::map<Plain, std::int64_t>{{Plain::on, 1}, {Plain::off, 2}}));
  // The counts come out as on, off, in declared order, although the input had off first.
  EXPECT_EQ(write(doc, {}).value_or("(failed)"), "{\"main\":\"off\",\"counts\":{\"on\":1,\"off\":2}}\n");
  // "of" is a prefix of "off" and is still refused, so texts are compared in full length. Its
  // value 1 is valid and adds no second failure.
  EXPECT_EQ(check<Switches>(R"({"main":"up","counts":{"of":1}})"),
            (std::vector<Failure>{{"main", "cannot read string up into main of type switch (one of on, off)"},
                                  {"counts", "cannot read key of into counts of type switch (one of on, off)"}}));
}

// An optional choice is called plain "verdict" in both directions, whereas an optional number is
// called "optional float64".
TEST(DocumentRules, AnOptionalChoiceHasOneTypeNameReadingAndWriting) {
  Budget doc;
  EXPECT_EQ(failureOf(read(R"({"findings":[],"budget":{},"outcome":"maybe"})", doc)),
            "cannot read string maybe into outcome of type verdict (one of pass, fail)");
  doc.Outcome = static_cast<Verdict>(7);
  EXPECT_EQ(failureOf(write(doc, {})), "cannot write outcome of type verdict: 7 is not one of its choices");
}

// Pairs a map with free text keys, which may contain characters special to a JSON Pointer, with a
// list whose records have required members.
struct Keys {
  std::map<std::string, std::int64_t> Odd;
  std::vector<Budget::Finding> Items;
  static constexpr auto fields = std::tuple{field("odd", &Keys::Odd), field("items", &Keys::Items)};
};

TEST(DocumentRules, FailuresCarryTheirJsonPointer) {
  const std::vector<Failure> found =
      check<Keys>(R"({"odd":{"a/b~c":"x"},"items":[{"id":"1","severity":"low"},{"id":2}]})");
  // Stops the test before the fixed indexes below could go past the end.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, "odd.a/b~c");
  // In a JSON Pointer, ~ is written ~0 and / is written ~1, so a/b~c becomes a~1b~0c. The readable
  // path keeps the key as it is.
  EXPECT_EQ(found[0].pointer, "/odd/a~1b~0c");
  EXPECT_EQ(found[1].path, "items[1].id");
  EXPECT_EQ(found[1].pointer, "/items/1/id");
  EXPECT_EQ(found[2].message, "missing required member items[1].severity of type severity");
  EXPECT_EQ(found[2].pointer, "/items/1");  // the object that lacks it, as validators say
  const std::vector<Failure> top = check<Budget>(R"({"findings":[],"budget":{"x":1}})");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].pointer, "/budget");
  // The empty pointer stands for the whole document. It is used for a refused null and, on the
  // next line, for members missing at the top level.
  EXPECT_EQ(check<Budget>("null").at(0).pointer, "");
  EXPECT_EQ(check<Budget>("{}").at(0).pointer, "");
}

TEST(DocumentRules, SchemaSaysWhatTheLoadDoes) {
  // The result is a complete JSON string with its quotes. The backslash of \n is doubled there, so
  // that the regular expression still receives \n after JSON decoding.
  EXPECT_EQ(detail::caseVariantPattern("image"), R"("^(?!image$|.*\\n)[iI][mM][aA][gG][eE]$")");
  // Letters become classes while 8 stays as it is. The characters . and / are escaped to match
  // literally. k also accepts the Kelvin sign U+212A and s the long s U+017F, which fold to them.
  EXPECT_EQ(detail::caseVariantPattern("k8s.Name/x"),
            "\"^(?!k8s\\\\.Name\\\\/x$|.*\\\\n)[kK\u212A]8[sS\u017F]\\\\.[nN][aA][mM][eE]\\\\/[xX]$\"");
  // The excluded spelling is the declared one, Kelvin sign included, so plain "key" counts as a
  // variant here.
  EXPECT_EQ(detail::caseVariantPattern("\u212Aey"), "\"^(?!\u212Aey$|.*\\\\n)[kK\u212A][eE][yY]$\"");
  // A name without letters has no other spellings, and the empty result says that no pattern is
  // needed.
  EXPECT_EQ(detail::caseVariantPattern("1.5"), "");
  // Checked by fragments, since the layout of a whole schema is pinned by the tests above.
  const std::string text = schema<Budget>();
  // Null where the load takes it, and nowhere else.
  EXPECT_NE(text.find("\"title\": \"Budget\",\n  \"type\": \"object\","), std::string::npos) << text;
  // Keys by choice; each key's case variants to the key's own schema.
  EXPECT_NE(text.find(R"("propertyNames": {
        "enum": [
          "critical",
          "high",
          "medium",
          "low"
        ]
      },)"),
            std::string::npos)
      << text;
  // A map keyed by choices is still an ordinary member, so other spellings of "budget" refer to
  // its schema, while propertyNames admits its own keys only as declared.
  EXPECT_NE(text.find(R"("^(?!budget$|.*\\n)[bB][uU][dD][gG][eE][tT]$": {
      "$ref": "#/properties/budget"
    })"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace orvale::json::testing
