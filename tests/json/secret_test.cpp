// Secrets in the reader's failure texts: every text a document holds under a
// member marked secret, a repeated key's and a refused one's included, is
// "***" wherever a failure would show it; the forms a text may show a secret
// in; the strings of a JSON text that hold one.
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

#include "orvale/json/choices.h"
#include "orvale/json/reader.h"
#include "orvale/json/secret.h"

namespace orvale::json::testing {

enum class Grade { pass, fail };

}  // namespace orvale::json::testing

template <>
struct orvale::json::Choices<orvale::json::testing::Grade> {
  static constexpr std::string_view typeName = "grade";
  static constexpr std::array values{std::pair{std::string_view("pass"), testing::Grade::pass},
                                     std::pair{std::string_view("fail"), testing::Grade::fail}};
};

namespace orvale::json::testing {
namespace {

// A token with a quote, a backslash, a control character, non-ASCII text
// and U+2028: as decoded, and as a document spells it.
constexpr std::string_view kToken = "SEKRIT\"q\\b\x01\xc3\xa9\xe2\x80\xa8ZQX";
#define TOKEN             \
  R"(SEKRIT\"q\\b\u0001)" \
  "\xc3\xa9"              \
  R"(\u2028ZQX)"

struct Gate {
  std::string Token;
  std::vector<std::string> Keys;
  Grade Verdict = Grade::pass;
  std::map<std::string, std::int64_t> Limits;
  std::map<Grade, std::int64_t> Budget;
  static constexpr std::string_view name = "gate";
  static constexpr auto fields =
      std::tuple{field("token", &Gate::Token, secret), field("keys", &Gate::Keys, secret),
                 field("verdict", &Gate::Verdict), field("limits", &Gate::Limits), field("budget", &Gate::Budget)};
};

TEST(Secrets, NoFailureOfTheReaderShowsATextHeldUnderASecretMember) {
  struct Case {
    const char* name;
    std::string_view document;
    std::string failures;  // each as "path | message | pointer"
  };
  const std::vector<Case> cases = {
      {"the first of a repeated key, quoted by a choice, a map key and a refused choice key",
       R"({"token":")" TOKEN R"(","token":"other","verdict":")" TOKEN R"(","limits":{")" TOKEN
       R"(":true},"budget":{")" TOKEN R"(":1}})",
       "verdict | cannot read string *** into verdict of type grade (one of pass, fail) | /verdict\n"
       "limits.*** | cannot read bool into limits.*** of type int64 | /limits/***\n"
       "budget | cannot read key *** into budget of type grade (one of pass, fail) | /budget\n"},
      {"quoted before the secret member", R"({"verdict":")" TOKEN R"(","keys":["alpha\nbravo", ")" TOKEN R"("]})",
       "verdict | cannot read string *** into verdict of type grade (one of pass, fail) | /verdict\n"},
      {"a value the load refuses, and a line of another",
       R"({"token":{"key":")" TOKEN R"("},"keys":["first\nsecond"],"verdict":"second"})",
       "token | cannot read object into token of type string | /token\n"
       "verdict | cannot read string *** into verdict of type grade (one of pass, fail) | /verdict\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failures;
    for (const Failure& f : check<Gate>(c.document)) failures += f.path + " | " + f.message + " | " + f.pointer + "\n";
    EXPECT_EQ(failures, c.failures);

    Gate gate;
    Secrets found;
    const Result<> loaded = read(c.document, gate, {.secrets = &found});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, check<Gate>(c.document).front().message);
  }

  // The texts read are kept, each once, in document order; the record keeps
  // the last value of a repeated key.
  Gate gate;
  Secrets found;
  EXPECT_TRUE(
      read(R"({"token":")" TOKEN R"(","keys":["k1",")" TOKEN R"("],"token":"other"})", gate, {.secrets = &found}));
  EXPECT_EQ(found.values(), (std::vector<std::string>{std::string(kToken), "k1", "other"}));
  EXPECT_EQ(gate.Token, "other");

  // readAt masks as read does.
  const Result<Gate> at = readAt<Gate>(R"({"g":{"token":")" TOKEN R"(","verdict":")" TOKEN R"("}})", "g");
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().message, "cannot read string *** into g.verdict of type grade (one of pass, fail)");
}

TEST(Secrets, EveryFormOfAValueIsMasked) {
  Secrets secrets;
  secrets.add(kToken);
  secrets.add("a/b~c\r\nline two");
  secrets.add("");
  struct Case {
    const char* name;
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"as it is", "x " + std::string(kToken) + " y", "x *** y"},
      {"as a JSON string spells it", R"(x ")" TOKEN R"(" y)", R"(x "***" y)"},
      {"a spelling of its own is not a form", R"(x "SEKRIT\"q\\b\u0001\u00e9\u2028ZQX" y)",
       R"(x "SEKRIT\"q\\b\u0001\u00e9\u2028ZQX" y)"},
      {"as a JSON Pointer spells it", "/v/a~1b~0c\r\nline two", "/v/***"},
      {"a line of it", "[a/b~c] [line two]", "[***] [***]"},
      {"none", "SEKRIT a/b", "SEKRIT a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(secrets.mask(text), c.text != c.masked);
    EXPECT_EQ(text, c.masked);
  }
  EXPECT_EQ(secrets.values(), (std::vector<std::string>{std::string(kToken), "a/b~c\r\nline two"}));
}

TEST(Secrets, AJsonTextShowsEachStringHoldingOneAsStars) {
  Secrets secrets;
  secrets.add(kToken);
  EXPECT_EQ(
      maskStrings("{\n  \"token\": \"" TOKEN "\",\n  \"" TOKEN "\": \"Bearer " TOKEN "\",\n  \"n\": \"plain\"\n}\n",
                  secrets),
      "{\n  \"token\": \"***\",\n  \"***\": \"***\",\n  \"n\": \"plain\"\n}\n");
  // Not JSON: masked as any text.
  EXPECT_EQ(maskStrings("{\"token\": \"" TOKEN "\"", secrets), "{\"token\": \"***\"");
  // A string spelled its own way is found by its text.
  EXPECT_EQ(maskStrings(R"(["SEKRIT\"q\\b\u0001\u00e9\u2028ZQX", 1])", secrets), R"(["***", 1])");
  EXPECT_EQ(maskStrings("[\"x\"]", Secrets{}), "[\"x\"]");
}

}  // namespace
}  // namespace orvale::json::testing
