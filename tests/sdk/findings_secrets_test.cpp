// Findings, masked secrets and the rule's view of its run, as a rule and its
// tests see them through the test kit.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/reader.h"
#include "orvale/json/schema.h"
#include "orvale/log/exported.h"
#include "orvale/log/mask.h"
#include "orvale/sdk/sdk.h"
#include "orvale/sdk/testing.h"

namespace orvale::sdk {
namespace {

constexpr log::Instant kTime{1709647629, 123456789};  // 2024-03-05 14:07:09.123456789 UTC
constexpr const char* kName = "Gate";

struct FormCase {
  const char* name;
  LogForm form;
  std::string lines;
};

// Each finding is one entry at its severity's level; the path shows in every
// form, as a field where fields are shown and before the message elsewhere.
TEST(Findings, ShowTheirPathInEveryForm) {
  const std::vector<FormCase> cases = {
      {"bare", LogForm::bare,
       "budget.high: over the budget by 1\n"
       "no waiver file\n"
       "cannot read null into budget.low of type uint32\n"
       "waivers[0]: expires today\n"},
      {"console", LogForm::console,
       "2024-03-05 14:07:09.1234 UTC [Gate] ERROR: budget.high: over the budget by 1\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] WARNING: no waiver file\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] ERROR: cannot read null into budget.low of type uint32\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: waivers[0]: expires today\n"},
      {"JSON", LogForm::json,
       R"({"level":"error","logger":"Gate","msg":"over the budget by 1","path":"budget.high","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"warning","logger":"Gate","msg":"no waiver file","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"error","logger":"Gate","msg":"cannot read null into budget.low of type uint32","path":"budget.low","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"info","logger":"Gate","msg":"expires today","path":"waivers[0]","time":"2024-03-05T14:07:09Z"})"
       "\n"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture(kName, {.form = c.form, .time = kTime});
    log::Report(log::Severity::error, "budget.high", "over the budget by 1");
    log::Report(log::Severity::warning, "", "no waiver file");
    log::Report(log::Severity::error, "budget.low", "cannot read null into budget.low of type uint32",
                log::PathShown::inMessage);
    log::Report(log::Severity::notice, "waivers[0]", "expires today");
    EXPECT_EQ(capture.text(), c.lines);
    const std::vector<log::Finding> want = {
        {log::Severity::error, "budget.high", "over the budget by 1"},
        {log::Severity::warning, "", "no waiver file"},
        {log::Severity::error, "budget.low", "cannot read null into budget.low of type uint32"},
        {log::Severity::notice, "waivers[0]", "expires today"},
    };
    EXPECT_EQ(capture.findings(), want);
  }
}

// A record with a secret, a list of secrets, a raw value holding a token the
// rule finds itself, and an ordinary member.
struct Doc {
  std::string Token;
  std::vector<std::string> Keys;
  json::RawValue Extra;
  std::int64_t High = 0;
  static constexpr auto fields = std::tuple{
      json::field("token", &Doc::Token, json::secret | json::omitWhenEmpty),
      json::field("keys", &Doc::Keys, json::secret | json::omitWhenEmpty, "signing keys"),
      json::field("extra", &Doc::Extra, json::omitWhenEmpty), json::field("high", &Doc::High, json::omitWhenEmpty)};
};

struct Extra {
  std::string Auth;
  static constexpr auto fields = std::tuple{json::field("auth", &Extra::Auth)};
};

// Logs the token in the message, in a field and in a failure text, one key
// of several lines, and the token of the raw value once masked by the rule.
std::int64_t leaky(Doc* doc) {
  log::defaultLogger().Info("token", doc->Token);
  log::defaultLogger().Infof("quoted %q", doc->Token);
  log::defaultLogger().WithField("header", "Bearer " + doc->Token).Warn("sent");
  log::Error(orvale::Error{"refused: " + doc->Token});
  if (!doc->Keys.empty()) log::Report(log::Severity::notice, "keys", doc->Keys[0].substr(6) + " ends here");
  Extra extra;
  if (json::read(doc->Extra.text(), extra)) {
    log::mask(extra.Auth);
    log::defaultLogger().Info("auth", extra.Auth);
    log::defaultLogger().Infof("auth quoted %q", extra.Auth);
  }
  doc->High = 1;
  return 0;
}

// A token holding a quote, a backslash, a control character, non-ASCII text
// and U+2028, as the document spells it and as it is decoded.
constexpr std::string_view kDocument =
    R"({"token":"a\"b\\c\u0001d\u00e9e\u2028f","keys":["line1\nline2"],"extra":{"auth":"s3cr\u0001t"}})";

TEST(Secrets, AreMaskedInEveryFormBeforeAnyEscaping) {
  const std::vector<FormCase> cases = {
      {"bare", LogForm::bare,
       "token ***\n"
       "quoted \"***\"\n"
       "sent\n"
       "refused: ***\n"
       "keys: *** ends here\n"
       "auth ***\n"
       "auth quoted \"***\"\n"},
      {"console", LogForm::console,
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: token ***\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: quoted \"***\"\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] WARNING: sent\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] ERROR: refused: ***\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: keys: *** ends here\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: auth ***\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: auth quoted \"***\"\n"},
      {"JSON", LogForm::json,
       R"({"level":"info","logger":"Gate","msg":"token ***","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"info","logger":"Gate","msg":"quoted \"***\"","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"header":"Bearer ***","level":"warning","logger":"Gate","msg":"sent","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"error","logger":"Gate","msg":"refused: ***","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"column":48,"level":"info","line":1,"logger":"Gate","msg":"*** ends here","path":"keys",)"
       R"("time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"info","logger":"Gate","msg":"auth ***","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"info","logger":"Gate","msg":"auth quoted \"***\"","time":"2024-03-05T14:07:09Z"})"
       "\n"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const InMemoryRun run = runInMemory<Doc>(kName, kDocument, &leaky, {.form = c.form, .time = kTime});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log, c.lines);
    // The state file keeps the secrets: masking is for the log only.
    EXPECT_EQ(run.state,
              "{\n"
              "  \"token\": \"a\\\"b\\\\c\\u0001d\xc3\xa9"
              "e\\u2028f\",\n"
              "  \"keys\": [\n"
              "    \"line1\\nline2\"\n"
              "  ],\n"
              "  \"extra\": {\n"
              "    \"auth\": \"s3cr\\u0001t\"\n"
              "  },\n"
              "  \"high\": 1\n"
              "}\n");
  }
  // The run's secrets are gone with it.
  LogCapture after(kName);
  log::defaultLogger().Info("line1 s3cr\x01t");
  EXPECT_EQ(after.text(), "line1 s3cr\x01t\n");
}

TEST(Secrets, FailureTextsNeverQuoteTheValueOfASecretMember) {
  const InMemoryRun run = runInMemory<Doc>(kName, R"({"token":12345678,"keys":[true]})", &leaky);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.log, "cannot read number into token of type string\n");
}

TEST(Secrets, TheLongestValueIsMaskedWhereSeveralStartAtOnePlace) {
  LogCapture capture(kName);
  log::mask("abc");
  log::mask("abcdef");
  log::mask("");          // not registered: an empty value would mask between every byte
  log::mask("pq\r\nrs");  // whole, and each line without its carriage return
  log::defaultLogger().Info("abcdefg abcx ab pq rs pq\r\nrs");
  EXPECT_EQ(capture.text(), "***g ***x ab *** *** ***\n");
}

TEST(Secrets, TheSchemaMarksThemWriteOnly) {
  EXPECT_EQ(
      json::schema<Doc>(),
      "{\n"
      "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"
      "  \"type\": [\n    \"object\",\n    \"null\"\n  ],\n"
      "  \"properties\": {\n"
      "    \"token\": {\n"
      "      \"writeOnly\": true,\n"
      "      \"type\": [\n        \"string\",\n        \"null\"\n      ]\n"
      "    },\n"
      "    \"keys\": {\n"
      "      \"description\": \"signing keys\",\n"
      "      \"writeOnly\": true,\n"
      "      \"type\": [\n        \"array\",\n        \"null\"\n      ],\n"
      "      \"items\": {\n        \"type\": [\n          \"string\",\n          \"null\"\n        ]\n      }\n"
      "    },\n"
      "    \"extra\": {},\n"
      "    \"high\": {\n"
      "      \"type\": [\n        \"integer\",\n        \"null\"\n      ],\n"
      "      \"minimum\": -9223372036854775808,\n"
      "      \"maximum\": 9223372036854775807\n"
      "    }\n"
      "  },\n"
      "  \"patternProperties\": {\n"
      "    \"^(?!token$|.*\\\\n)[tT][oO][kK\u212A][eE][nN]$\": {\n      \"$ref\": \"#/properties/token\"\n    },\n"
      "    \"^(?!keys$|.*\\\\n)[kK\u212A][eE][yY][sS\u017F]$\": {\n      \"$ref\": \"#/properties/keys\"\n    },\n"
      "    \"^(?!extra$|.*\\\\n)[eE][xX][tT][rR][aA]$\": {\n      \"$ref\": \"#/properties/extra\"\n    },\n"
      "    \"^(?!high$|.*\\\\n)[hH][iI][gG][hH]$\": {\n      \"$ref\": \"#/properties/high\"\n    }\n"
      "  }\n"
      "}\n");
}

// The rule's view of its run, and the test kit's clock.
std::int64_t introspect(Doc* doc) {
  const RunView& run = thisRun();
  if (run.debug) log::defaultLogger().Debug("debug entries are shown");
  log::defaultLogger().Info("stage", run.stage, "name", run.name, "now", now().seconds);
  doc->High = now().seconds;
  return 0;
}

TEST(RunView, GivesTheRuleTheSettingsAndTheFixedClock) {
  const InMemoryRun quiet = runInMemory<Doc>(kName, "{}", &introspect, {.stage = "build", .time = kTime});
  EXPECT_EQ(quiet.log, "stage build name Gate now 1709647629\n");
  EXPECT_EQ(quiet.state, "{\n  \"high\": 1709647629\n}\n");

  const InMemoryRun debug = runInMemory<Doc>(kName, R"({"orvale":{"log":{"debug":true}}})", &introspect,
                                             {.form = LogForm::console, .name = "other", .time = kTime});
  EXPECT_EQ(debug.log,
            "2024-03-05 14:07:09.1234 UTC [other] DEBUG: debug entries are shown\n"
            "2024-03-05 14:07:09.1234 UTC [other] INFO: stage  name other now 1709647629\n");
  EXPECT_EQ(thisRun().name, "");  // the view is put back
}

}  // namespace
}  // namespace orvale::sdk
