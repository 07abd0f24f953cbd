// Findings, masked secrets and the rule's view of its run, as a rule and its
// tests see them through the test kit.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvale/json/choices.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/reader.h"
#include "orvale/json/schema.h"
#include "orvale/log/exported.h"
#include "orvale/log/mask.h"
#include "orvale/sdk/sdk.h"
#include "orvale/sdk/testing.h"
#include "support/args_saver.h"
#include "support/temp_dir.h"

namespace orvale::sdk::secret_test {

// Declared in a namespace that closes before the Choices specialization below: that specialization
// cannot be written inside orvale::sdk, since its template belongs to orvale::json.
enum class Grade { pass, fail };

}  // namespace orvale::sdk::secret_test

// Ties the JSON strings to the enum values. typeName and the names, in array order, end up in
// failure texts such as "verdict of type grade (one of pass, fail)", so renaming or reordering
// them changes the strings expected below.
template <>
struct orvale::json::Choices<orvale::sdk::secret_test::Grade> {
  static constexpr std::string_view typeName = "grade";
  static constexpr std::array values{std::pair{std::string_view("pass"), orvale::sdk::secret_test::Grade::pass},
                                     std::pair{std::string_view("fail"), orvale::sdk::secret_test::Grade::fail}};
};

namespace orvale::sdk {
namespace {

// The nanoseconds show how each form cuts the time: console lines keep four digits without
// rounding, .123456789 giving .1234 and not .1235, and JSON lines stop at the second.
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
  // A notice is printed as INFO or info. JSON members come in alphabetical order, so path falls
  // between msg and time.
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
    // A new capture for each form starts with no text and no findings. It must be in place before
    // the first Report, because the log calls go to the shared logger.
    LogCapture capture(kName, {.form = c.form, .time = kTime});
    log::Report(log::Severity::error, "budget.high", "over the budget by 1");
    log::Report(log::Severity::warning, "", "no waiver file");
    // The message already names its path, so inMessage keeps the text forms from printing it in
    // front again; the JSON line and the finding still carry the path separately.
    log::Report(log::Severity::error, "budget.low", "cannot read null into budget.low of type uint32",
                log::PathShown::inMessage);
    log::Report(log::Severity::notice, "waivers[0]", "expires today");
    EXPECT_EQ(capture.text(), c.lines);
    // The list does not depend on the form: path and message stay apart here even where the log
    // line joins them.
    const std::vector<log::Finding> want = {
        {log::Severity::error, "budget.high", "over the budget by 1"},
        {log::Severity::warning, "", "no waiver file"},
        {log::Severity::error, "budget.low", "cannot read null into budget.low of type uint32"},
        {log::Severity::notice, "waivers[0]", "expires today"},
    };
    EXPECT_EQ(capture.findings(), want);
  }
}

// A record that a document must hold, so that a document which is no object
// fails at its first value, logging its failures as findings.
struct Held {
  std::int64_t Count = 0;
  static constexpr std::string_view name = "Held";
  static constexpr bool logEveryLoadFailure = true;
  static constexpr auto fields = std::tuple{json::field("count", &Held::Count, json::required)};
};

// Returns 0 so that the exit code 1 expected below can only come from the failed load.
std::int64_t hold(Held* /*held*/) { return 0; }

// A failure of the whole document has no path, but has a place: JSON lines
// give it as check and the kit's findings do.
TEST(Findings, AFailureOfTheWholeDocumentKeepsItsPlaceInJsonLines) {
  struct Case {
    const char* document;
    std::string line;
    log::Finding finding;
  };
  const std::vector<Case> cases = {
      {"\n  null",
       R"({"column":3,"level":"error","line":2,"logger":"Gate","msg":"cannot read null into the document of type Held","time":"2024-03-05T14:07:09Z"})"
       "\n",
       {log::Severity::error, "", "cannot read null into the document of type Held", 2, 3}},
      {"\r\n\r\n\t[1]",
       R"({"column":2,"level":"error","line":3,"logger":"Gate","msg":"cannot read array into the document of type Held","time":"2024-03-05T14:07:09Z"})"
       "\n",
       {log::Severity::error, "", "cannot read array into the document of type Held", 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const InMemoryRun run = runInMemory<Held>(kName, c.document, &hold, {.form = LogForm::json, .time = kTime});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.log, c.line);
    EXPECT_EQ(run.findings, std::vector<log::Finding>{c.finding});
    // The same place must come from json::check, which gets the document alone, with no rule or
    // log settings.
    const std::vector<json::Failure> checked = json::check<Held>(c.document);
    // ASSERT ends the test here, since checked[0] must not be read from an empty list.
    ASSERT_EQ(checked.size(), 1U);
    EXPECT_EQ(checked[0].line, c.finding.line);
    EXPECT_EQ(checked[0].column, c.finding.column);
  }
}

// A record with a secret, a list of secrets, a raw value holding a token the
// rule finds itself, and an ordinary member.
struct Doc {
  std::string Token;
  std::vector<std::string> Keys;
  json::RawValue Extra;
  std::int64_t High = 0;
  // The secret flag gets token and keys masked during a run. The extra member lacks it, so its
  // auth value would be shown unless the rule masks it. The text after the flags of keys becomes
  // the description in the schema.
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
  // Quoting with %q would escape the token's quote and backslash, and the plain value could no
  // longer be found in the text; the expected "***" shows that masking comes first.
  log::defaultLogger().Infof("quoted %q", doc->Token);
  // Of the three forms only JSON prints fields, so the bare and console lines end at "sent" and
  // the masked header is seen in JSON alone.
  log::defaultLogger().WithField("header", "Bearer " + doc->Token).Warn("sent");
  log::Error(orvale::Error{"refused: " + doc->Token});
  // substr(6) drops line1 and its line feed and leaves line2, so this shows that one line of a
  // longer secret is masked by itself. The check is needed because Keys[0] must not be read from
  // an empty list.
  if (!doc->Keys.empty()) log::Report(log::Severity::notice, "keys", doc->Keys[0].substr(6) + " ends here");
  Extra extra;
  // Reading decodes the raw text, so auth holds the control character itself and not the six
  // characters that spell it in the document.
  if (json::read(doc->Extra.text(), extra)) {
    // The value has to be registered before the first log call that contains it; nothing else
    // marks it as a secret.
    log::mask(extra.Auth);
    log::defaultLogger().Info("auth", extra.Auth);
    log::defaultLogger().Infof("auth quoted %q", extra.Auth);
  }
  // Adds high to the written state, so the test sees a changed record next to the untouched
  // secrets.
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
  // line1 is a line of the key and the second word is the auth value, both masked in the runs
  // above; a mask that outlived its run would show here as ***.
  log::defaultLogger().Info("line1 s3cr\x01t");
  EXPECT_EQ(after.text(), "line1 s3cr\x01t\n");
}

TEST(Secrets, FailureTextsNeverQuoteTheValueOfASecretMember) {
  // Both members are wrong, but Doc does not set logEveryLoadFailure, so the log has the first
  // failure only. It names the kind of value, number, and leaves out 12345678.
  const InMemoryRun run = runInMemory<Doc>(kName, R"({"token":12345678,"keys":[true]})", &leaky);
  // The 1 comes from the failed load; the rule does not run, as none of its lines is in the log.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.log, "cannot read number into token of type string\n");
}

TEST(Secrets, TheLongestValueIsMaskedWhereSeveralStartAtOnePlace) {
  LogCapture capture(kName);
  // The shorter value is registered first, so taking matches in order of registration would turn
  // abcdefg into ***defg; the longest match gives ***g.
  log::mask("abc");
  log::mask("abcdef");
  log::mask("");          // not registered: an empty value would mask between every byte
  log::mask("pq\r\nrs");  // whole, and each line without its carriage return
  log::defaultLogger().Info("abcdefg abcx ab pq rs pq\r\nrs");
  // abcx matches abc and keeps its x, ab is shorter than either secret and stays, pq and rs are
  // masked as single lines, and the two joined by CR LF become one *** instead of two.
  EXPECT_EQ(capture.text(), "***g ***x ab *** *** ***\n");
}

TEST(Secrets, TheSchemaMarksThemWriteOnly) {
  // A raw value may be anything, so extra gets an empty schema. The patterns accept names in other
  // letter cases, with U+212A for k and U+017F for s, which fold to those letters. The lookahead
  // keeps out the exact name, which properties already covers, and names with a line feed.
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

// The gate of an artifact attestation: a registry token, a verdict and the
// limits of the attested artifact.
struct Attestation {
  std::string Token;
  // Without omitWhenEmpty the verdict is written even when the document lacks it, with pass as the
  // default.
  secret_test::Grade Verdict = secret_test::Grade::pass;
  std::map<std::string, std::int64_t> Limits;
  static constexpr std::string_view name = "attestation";
  // Both mistakes in kRepeated are logged because of this; without it the log would hold the first
  // alone, as for Doc above.
  static constexpr bool logEveryLoadFailure = true;
  static constexpr auto fields =
      std::tuple{json::field("token", &Attestation::Token, json::secret), json::field("verdict", &Attestation::Verdict),
                 json::field("limits", &Attestation::Limits, json::omitWhenEmpty)};
};

// Keys a field and a finding's path by the token, and fails the artifact.
std::int64_t attest(Attestation* attestation) {
  // The key can be seen in the JSON form alone, as "***":"v"; bare and console lines print just
  // "keyed".
  log::defaultLogger().WithField(attestation->Token, "v").Info("keyed");
  // This path names nothing in the document, so its JSON line has no line or column, unlike the
  // finding for keys in the test above.
  log::Report(log::Severity::warning, "limits." + attestation->Token, "over by 1");
  // Gives the state a change, so the case report has a diff whose context includes the token's
  // line.
  attestation->Verdict = secret_test::Grade::fail;
  return 0;
}

// A token with a quote, a backslash, a control character, non-ASCII text
// and U+2028, as a document spells it.
#define TOKEN             \
  R"(SEKRIT\"q\\b\u0001)" \
  "\xc3\xa9"              \
  R"(\u2028ZQX)"

// Read, the token's first value, quoted by the verdict and keying a limit.
constexpr std::string_view kRepeated =
    R"({"token":")" TOKEN R"(","token":"other","verdict":")" TOKEN R"(","limits":{")" TOKEN R"(":true}})";
// Read whole; the rule shows the token as a key.
constexpr std::string_view kFine = "{\n  \"token\": \"" TOKEN "\",\n  \"verdict\": \"pass\"\n}\n";

std::string shown(const std::vector<json::Failure>& failures) {
  std::string out;
  for (const json::Failure& f : failures) out += f.path + " | " + f.message + " | " + f.pointer + "\n";
  return out;
}

// Leaves out severity, line and column, none of which can hold the token.
std::string shown(const std::vector<log::Finding>& findings) {
  std::string out;
  for (const log::Finding& f : findings) out += f.path + " | " + f.message + "\n";
  return out;
}

std::string caseReport(std::string_view document) {
  orvale::testing::TempDir dir;
  // Both options together give the JSON form, which is needed here to make the field key visible.
  orvale::testing::writeFile(dir.file("args"), "--new-log\n--json-log\nstate.json\n");
  orvale::testing::writeFile(dir.file("state.json"), std::string(document));
  // An empty stdout and a state that the rule changes make the case fail on purpose: the report
  // must then print the log lines and the state diff, where the token could show.
  orvale::testing::writeFile(dir.file("stdout"), "");
  const CaseRun run = [](std::string_view text, const LogSettings& settings) {
    return runInMemory<Attestation>(kName, text, &attest, settings);
  };
  // The masks of a run end with it, so the runner is handed secretsOf to find the secret values in
  // the states it prints.
  return runCaseFolder(dir.path().string(), run, true, &json::secretsOf<Attestation>).report;
}

TEST(Secrets, NoSurfaceShowsAValueHeldUnderASecretMemberInAnyForm) {
  const auto logOf = [](std::string_view document, LogSettings settings) {
    // The settings are a copy, so the fixed time is set here once and the surfaces need not give
    // it.
    settings.time = kTime;
    return runInMemory<Attestation>(kName, document, &attest, settings).log;
  };
  const auto loadOf = [](const std::string& path) {
    // Load is given no path; the state file reaches it as the program's argument after the name
    // gate.
    orvale::testing::ArgsSaver args({"gate", path});
    LogCapture capture(kName);
    Attestation attestation;
    Result<> loaded = Load(&attestation);
    // An unexpected success gets a text of its own, so the comparison fails on it; error() must
    // not be read when the load succeeded.
    return loaded ? std::string("(loaded)") : loaded.error().message;
  };
  orvale::testing::TempDir dir;
  orvale::testing::writeFile(dir.file("state.json"), std::string(kRepeated));

  struct Surface {
    const char* name;
    // Held as a function so that the run happens inside the loop, under the trace that names its
    // surface.
    std::function<std::string()> shows;
    std::string want;
  };
  // Columns count characters, not bytes: the token is spelled with 28 characters in 29 bytes, as
  // U+00E9 takes two. The verdict's value starts at 67, after 10 characters up to the token's
  // opening quote, 28 of token and 28 more up to the colon; in the same way true starts at 139.
  // Where one failure is given, by loadFailure or Load, it is the first of the two.
  const std::vector<Surface> surfaces = {
      {"a failed load's log, bare", [&] { return logOf(kRepeated, {}); },
       "cannot read string *** into verdict of type grade (one of pass, fail)\n"
       "cannot read bool into limits.*** of type int64\n"},
      {"a failed load's log, console with debug entries",
       [&] { return logOf(kRepeated, {.form = LogForm::console, .debug = true}); },
       "2024-03-05 14:07:09.1234 UTC [Gate] ERROR: cannot read string *** into verdict of type grade (one of pass, "
       "fail)\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] ERROR: cannot read bool into limits.*** of type int64\n"},
      {"a failed load's log, JSON", [&] { return logOf(kRepeated, {.form = LogForm::json}); },
       R"j({"column":67,"level":"error","line":1,"logger":"Gate","msg":"cannot read string *** into verdict of type grade (one of pass, fail)","path":"verdict","time":"2024-03-05T14:07:09Z"})j"
       "\n"
       R"({"column":139,"level":"error","line":1,"logger":"Gate","msg":"cannot read bool into limits.*** of type int64","path":"limits.***","time":"2024-03-05T14:07:09Z"})"
       "\n"},
      {"the kit's load failure", [&] { return *runInMemory<Attestation>(kName, kRepeated, &attest).loadFailure; },
       "cannot read string *** into verdict of type grade (one of pass, fail)"},
      {"the kit's load failures",
       [&] { return shown(runInMemory<Attestation>(kName, kRepeated, &attest).loadFailures); },
       "verdict | cannot read string *** into verdict of type grade (one of pass, fail) | /verdict\n"
       "limits.*** | cannot read bool into limits.*** of type int64 | /limits/***\n"},
      {"the kit's findings of a failed load",
       [&] { return shown(runInMemory<Attestation>(kName, kRepeated, &attest).findings); },
       "verdict | cannot read string *** into verdict of type grade (one of pass, fail)\n"
       "limits.*** | cannot read bool into limits.*** of type int64\n"},
      {"check", [&] { return shown(json::check<Attestation>(kRepeated)); },
       "verdict | cannot read string *** into verdict of type grade (one of pass, fail) | /verdict\n"
       "limits.*** | cannot read bool into limits.*** of type int64 | /limits/***\n"},
      {"Load's failure", [&] { return loadOf(dir.file("state.json")); },
       "cannot read string *** into verdict of type grade (one of pass, fail)"},
      {"a field key and a finding's path, bare", [&] { return logOf(kFine, {}); }, "keyed\nlimits.***: over by 1\n"},
      {"a field key and a finding's path, console", [&] { return logOf(kFine, {.form = LogForm::console}); },
       "2024-03-05 14:07:09.1234 UTC [Gate] INFO: keyed\n"
       "2024-03-05 14:07:09.1234 UTC [Gate] WARNING: limits.***: over by 1\n"},
      {"a field key and a finding's path, JSON", [&] { return logOf(kFine, {.form = LogForm::json}); },
       R"({"***":"v","level":"info","logger":"Gate","msg":"keyed","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"warning","logger":"Gate","msg":"over by 1","path":"limits.***","time":"2024-03-05T14:07:09Z"})"
       "\n"},
      {"the kit's findings of a rule", [&] { return shown(runInMemory<Attestation>(kName, kFine, &attest).findings); },
       "limits.*** | over by 1\n"},
      {"the in-process case runner's report", [&] { return caseReport(kFine); },
       "--- expected stdout\n"
       "+++ actual stdout\n"
       "@@ -0,0 +1,2 @@\n"
       R"(+{"***":"v","level":"info","logger":"Gate","msg":"keyed","time":"<TIME>"})"
       "\n"
       R"(+{"level":"warning","logger":"Gate","msg":"over by 1","path":"limits.***","time":"<TIME>"})"
       "\n"
       "--- expected state.json\n"
       "+++ actual state.json\n"
       "@@ -1,4 +1,4 @@\n"
       " {\n"
       "   \"token\": \"***\",\n"
       "-  \"verdict\": \"pass\"\n"
       "+  \"verdict\": \"fail\"\n"
       " }\n"},
  };
  for (const Surface& surface : surfaces) {
    SCOPED_TRACE(surface.name);
    EXPECT_EQ(surface.shows(), surface.want);
  }
  // The state file keeps the token as the document spells it.
  EXPECT_EQ(runInMemory<Attestation>(kName, kFine, &attest).state,
            "{\n  \"token\": \"" TOKEN "\",\n  \"verdict\": \"fail\"\n}\n");
}

TEST(Secrets, ACaseReportSaysWhenTheStatesDifferOnlyInASecret) {
  orvale::testing::TempDir dir;
  orvale::testing::writeFile(dir.file("args"), "state.json\n");
  // The missing verdict is written as its default, pass, and the rule below changes nothing, so
  // the token, first against second, is the one difference from the expected state.
  orvale::testing::writeFile(dir.file("state.json"), R"({"token":"first"})");
  orvale::testing::writeFile(dir.file("state.after.json"), "{\n  \"token\": \"second\",\n  \"verdict\": \"pass\"\n}\n");
  const CaseRun run = [](std::string_view text, const LogSettings& settings) {
    return runInMemory<Attestation>(
        kName, text, [](Attestation*) -> std::int64_t { return 0; }, settings);
  };
  // With both tokens shown as *** a diff would have no changed line, so the report says in words
  // why the case fails and gives neither value.
  EXPECT_EQ(runCaseFolder(dir.path().string(), run, true, &json::secretsOf<Attestation>).report,
            "expected state.after.json and actual state.json differ only in secret values\n");
}

// The rule's view of its run, and the test kit's clock.
std::int64_t introspect(Doc* doc) {
  const RunView& run = thisRun();
  if (run.debug) log::defaultLogger().Debug("debug entries are shown");
  // The arguments are joined by single spaces, so the empty stage of the second run leaves two
  // spaces before name.
  log::defaultLogger().Info("stage", run.stage, "name", run.name, "now", now().seconds);
  // Stores the clock in the record, so the test can see it in the state as well as in the log.
  doc->High = now().seconds;
  return 0;
}

TEST(RunView, GivesTheRuleTheSettingsAndTheFixedClock) {
  // The time setting fixes what now() returns as well as the time stamps of the log; the bare form
  // prints no stamp, so here the number comes from now() alone.
  const InMemoryRun quiet = runInMemory<Doc>(kName, "{}", &introspect, {.stage = "build", .time = kTime});
  EXPECT_EQ(quiet.log, "stage build name Gate now 1709647629\n");
  EXPECT_EQ(quiet.state, "{\n  \"high\": 1709647629\n}\n");

  // Debug is turned on by the document's orvale member and not by the settings. The name setting
  // replaces kName, both in front of each log line and in the rule's view of its run.
  const InMemoryRun debug = runInMemory<Doc>(kName, R"({"orvale":{"log":{"debug":true}}})", &introspect,
                                             {.form = LogForm::console, .name = "other", .time = kTime});
  EXPECT_EQ(debug.log,
            "2024-03-05 14:07:09.1234 UTC [other] DEBUG: debug entries are shown\n"
            "2024-03-05 14:07:09.1234 UTC [other] INFO: stage  name other now 1709647629\n");
  EXPECT_EQ(thisRun().name, "");  // the view is put back
}

}  // namespace
}  // namespace orvale::sdk
