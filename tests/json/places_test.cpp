// Where a failure is: the pointer to the document as written, and the line
// and column of the value in the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/reader.h"

namespace orvale::json {
namespace {

// The one member is required, so an object read into this type without a token is a failure. It is
// placed at the object's opening brace, because there is no value to point at.
struct Registry {
  std::int64_t Token = 0;
  static constexpr auto fields = std::tuple{field("token", &Registry::Token, required)};
};

// Reg is optional and its field is not marked required, so a document without a registry reports
// nothing about the token; the rows that hold only a name rely on that. The key a/b~c carries both
// characters that a JSON pointer has to escape.
struct Placed {
  std::optional<Registry> Reg;
  std::int64_t Odd = 0;
  std::map<std::string, std::int64_t> Sizes;
  std::vector<std::int64_t> List;
  std::string Name;
  static constexpr auto fields =
      std::tuple{field("registry", &Placed::Reg), field("a/b~c", &Placed::Odd), field("sizes", &Placed::Sizes),
                 field("list", &Placed::List), field("name", &Placed::Name)};
};

/// Each failure as path | pointer | line:column | message.
std::vector<std::string> places(std::string_view text) {
  std::vector<std::string> out;
  // One check can yield several failures, and they are kept in the order check gives them, so the
  // rows pin that order as well.
  for (const Failure& f : check<Placed>(text)) {
    out.push_back(f.path + " | " + f.pointer + " | " + std::to_string(f.line) + ":" + std::to_string(f.column) + " | " +
                  f.message);
  }
  return out;
}

TEST(Places, ThePointerSpellsEachKeyAsTheDocumentDoes) {
  struct Case {
    std::string_view name;
    std::string_view document;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a nested key in another case",
       R"({"registry": {"TOKEN": "5"}})",
       {"registry.token | /registry/TOKEN | 1:24 | cannot read string into registry.token of type int64"}},
      {"an outer key in another case",
       R"({"REGISTRY": {"token": "5"}})",
       {"registry.token | /REGISTRY/token | 1:24 | cannot read string into registry.token of type int64"}},
      {"the object that lacks a member, as written",
       R"({"Registry": {}})",
       {"registry.token | /Registry | 1:14 | missing required member registry.token of type int64"}},
      {"escapes resolved",
       R"({"\u0052egistry": {"tok\u0065N": "5"}})",
       {"registry.token | /Registry/tokeN | 1:34 | cannot read string into registry.token of type int64"}},
      {"an escaped key, then a nested escaped key that reuses the scratch",
       R"({"\u0052egistry": {"\u0074oken": "5", "x\u0079z": 1}})",
       {"registry.token | /Registry/token | 1:34 | cannot read string into registry.token of type int64"}},
      {"slash and tilde escaped",
       R"({"A/B~C": "x"})",
       {"a/b~c | /A~1B~0C | 1:11 | cannot read string into a/b~c of type int64"}},
      {"a map key with a slash",
       R"({"sizes": {"x/y": "1"}})",
       {"sizes.x/y | /sizes/x~1y | 1:19 | cannot read string into sizes.x/y of type int64"}},
      {"a list element",
       R"({"LIST": [1, "2"]})",
       {"list[1] | /LIST/1 | 1:14 | cannot read string into list[1] of type int64"}},
  };
  for (const Case& c : cases) EXPECT_EQ(places(c.document), c.expected) << c.name;
}

TEST(Places, LineAndColumnOfTheValueInTheText) {
  struct Case {
    std::string_view name;
    std::string_view document;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"on the first line", R"({"name": 5})", {"name | /name | 1:10 | cannot read number into name of type string"}},
      {"after CR LF line ends",
       "{\r\n  \"name\": 5,\r\n  \"list\": [\r\n    true]\r\n}",
       {"name | /name | 2:11 | cannot read number into name of type string",
        "list[0] | /list/0 | 4:5 | cannot read bool into list[0] of type int64"}},
      {"after characters of several bytes, counted once each",
       R"({"sizes": {"äö€😀": "x"}, "name": 5})",
       {"sizes.äö€😀 | /sizes/äö€😀 | 1:20 | cannot read string into sizes.äö€😀 of type int64",
        "name | /name | 1:34 | cannot read number into name of type string"}},
      {"the missing member's object, on its own line",
       "{\n  \"registry\":\n    {\n    }\n}",
       {"registry.token | /registry | 3:5 | missing required member registry.token of type int64"}},
      {"places out of document order: the missing member after a later value",
       "{\"registry\": {\n \"x\": 1},\n \"name\": 1}",
       {"registry.token | /registry | 1:14 | missing required member registry.token of type int64",
        "name | /name | 3:10 | cannot read number into name of type string"}},
      {"the document itself", "\n\n  [1]", {" |  | 3:3 | cannot read array into the document of type object"}},
      {"a syntax failure has no place",
       "{\"name\": }",
       {" |  | 0:0 | invalid character '}' looking for beginning of value"}},
  };
  for (const Case& c : cases) EXPECT_EQ(places(c.document), c.expected) << c.name;
}

}  // namespace
}  // namespace orvale::json
