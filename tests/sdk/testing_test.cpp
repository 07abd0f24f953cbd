/*
 * Checks that running an adapter rule in memory gives the same state text, log and exit code as
 * the rules for a file-based run demand. A JSON text is loaded into a small document type, a rule
 * reads and changes it, and the test compares the resulting state, log lines, exit code and load
 * failures with exact expected text. Logger, runtime, argument vector and time zone belong to the
 * whole process, so several tests also check that a run or a log capture puts them back. Fixed
 * times keep the expected log lines stable.
 */
#include "orvale/sdk/testing.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/log/exported.h"
#include "orvale/sdk/mocks.h"
#include "orvale/sdk/sdk.h"
#include "support/args_saver.h"
#include "support/temp_dir.h"

namespace orvale::sdk {
namespace {

// The nested record has no omitWhenEmpty, so an empty one is still written as "environment": {},
// while an unset full or an empty items leaves no key at all.
struct Doc {
  struct Env {
    // Optional, so that a missing pull stays distinct from false: decide answers the first with
    // kNoPull and the second with a full of true.
    std::optional<bool> Pull;
    static constexpr auto fields = std::tuple{json::field("pull", &Env::Pull, json::omitWhenEmpty)};
  };
  Env Environment;
  std::optional<bool> Full;
  // Elements stay raw JSON, so a number and an object can share the list. The price is that
  // malformed text put in by a rule shows up only when the document is written.
  std::vector<json::RawValue> Items;
  static constexpr std::string_view name = "Doc";
  // The order here is the order of keys in the written state: full lands between environment and
  // items even though the rule sets it last.
  static constexpr auto fields =
      std::tuple{json::field("environment", &Doc::Environment), json::field("full", &Doc::Full, json::omitWhenEmpty),
                 json::field("items", &Doc::Items, json::omitWhenEmpty)};
};

// Differs from 0 and from the 1 that failed loads and writes give, so a test can tell the rule's
// own answer from a failure of the run.
constexpr std::int64_t kNoPull = 3;

// Logs one info and one debug entry, then decides.
std::int64_t decide(Doc* doc) {
  log::defaultLogger().Info("deciding");
  // Logged before the early return, so both outcomes leave the same two entries and only the true
  // or false at the end differs.
  log::defaultLogger().Debug("pull known:", doc->Environment.Pull.has_value());
  if (!doc->Environment.Pull) return kNoPull;
  // The inverse of pull: a pull of true gives full false, which is still written because the
  // optional holds a value.
  doc->Full = !*doc->Environment.Pull;
  return 0;
}

// The fraction shows that console lines cut rather than round: .123456789 appears as .1234, where
// rounding would give .1235. JSON lines stop at whole seconds.
constexpr log::Instant kTime{1709647629, 123456789};  // 2024-03-05 14:07:09.123456789 UTC
constexpr const char* kName = "Doc Adapter";

TEST(RunInMemory, WritesTheStateFileTextThatSaveWrites) {
  const std::string document = R"({"environment":{"pull":true},"items":[1, {"a":"<b>"}],"other":5})";
  InMemoryRun run = runInMemory<Doc>(kName, document, &decide);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.state,
            "{\n"
            "  \"environment\": {\n"
            "    \"pull\": true\n"
            "  },\n"
            "  \"full\": false,\n"
            "  \"items\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": \"\\u003cb\\u003e\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(run.log, "deciding\npull known: true\n");
  EXPECT_EQ(run.loadFailure, std::nullopt);

  // The same record saved to a file by the file-based store.
  orvale::testing::TempDir dir;
  // Save receives only the document, so the target path has to come from the argument vector.
  // Declared after dir, this object puts the old arguments back before the directory object is
  // destroyed.
  const orvale::testing::ArgsSaver args({"adapter", dir.file("state.json")});
  Doc doc;
  ASSERT_TRUE(json::read(document, doc).has_value());
  {
    // Takes decide's two entries away from the shared logger; the inner scope ends the capture
    // before Save runs.
    LogCapture quiet(kName);
    (void)decide(&doc);
  }
  const Result<> saved = Save(DocumentRef(&doc));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // Binary mode keeps newline bytes unconverted, so the comparison covers the exact bytes of the
  // file.
  std::ifstream in(dir.file("state.json"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), run.state);
}

TEST(RunInMemory, LogsInTheChosenFormWithAFixedClock) {
  const std::string withPull = R"({"environment":{"pull":false}})";
  const std::string switchedOn = R"({"orvale":{"log":{"newlog":true,"jsonlog":true,"debug":true}}})";
  // The settings are made in the loop: g++ -O3 takes a table of them for one
  // that may be used uninitialised.
  struct Case {
    const char* name;
    std::string document;
    LogForm form;
    // Matters for console and JSON lines only: the bare form shows the debug entry even with false
    // here.
    bool debug;
    // A pointer rather than a string because an empty name is a case of its own, printed as
    // "logger":"".
    const char* loggerName;  // null: the default name
    bool fixedTime;
    std::string log;
  };
  // In the last case the settings ask for bare text without debug, yet the document's own section
  // turns on JSON lines and debug entries. That document has no environment, hence "pull known:
  // false".
  const std::vector<Case> cases = {
      {"bare messages include debug entries", withPull, LogForm::bare, false, nullptr, false,
       "deciding\npull known: true\n"},
      {"console lines", withPull, LogForm::console, false, nullptr, true,
       "2024-03-05 14:07:09.1234 UTC [Doc Adapter] INFO: deciding\n"},
      {"console lines with debug", withPull, LogForm::console, true, nullptr, true,
       "2024-03-05 14:07:09.1234 UTC [Doc Adapter] INFO: deciding\n"
       "2024-03-05 14:07:09.1234 UTC [Doc Adapter] DEBUG: pull known: true\n"},
      {"JSON lines under another name", withPull, LogForm::json, false, "", true,
       R"({"level":"info","logger":"","msg":"deciding","time":"2024-03-05T14:07:09Z"})"
       "\n"},
      {"the document's orchestrator section adds to the settings", switchedOn, LogForm::bare, false, nullptr, true,
       R"({"level":"info","logger":"Doc Adapter","msg":"deciding","time":"2024-03-05T14:07:09Z"})"
       "\n"
       R"({"level":"debug","logger":"Doc Adapter","msg":"pull known: false","time":"2024-03-05T14:07:09Z"})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogSettings settings;
    settings.form = c.form;
    settings.debug = c.debug;
    if (c.loggerName != nullptr) settings.name = c.loggerName;
    if (c.fixedTime) settings.time = kTime;
    InMemoryRun run = runInMemory<Doc>(kName, c.document, &decide, settings);
    EXPECT_EQ(run.log, c.log);
  }

  // `--json-log` alone, and a document whose section switches newlog on:
  // JSON lines, as the program gives them.
  LogSettings jsonLogAlone;
  // This flag has no effect by itself. With newlog from the document it gives JSON lines, without
  // the debug entry; with an empty document the log stays bare and includes it.
  jsonLogAlone.jsonLog = true;
  jsonLogAlone.time = kTime;
  EXPECT_EQ(runInMemory<Doc>(kName, R"({"orvale":{"log":{"newlog":true}}})", &decide, jsonLogAlone).log,
            R"({"level":"info","logger":"Doc Adapter","msg":"deciding","time":"2024-03-05T14:07:09Z"})"
            "\n");
  EXPECT_EQ(runInMemory<Doc>(kName, "{}", &decide, jsonLogAlone).log, "deciding\npull known: false\n");
}

TEST(RunInMemory, FailuresAreLoggedAndLeaveTheDocumentAsGiven) {
  const std::string good = R"({"environment":{"pull":true}})";
  auto breakItems = [](Doc* doc) -> std::int64_t {
    doc->Items.emplace_back(std::string("[1"));  // not JSON: the write fails
    return 0;
  };
  auto breakItemsAndHold = [](Doc* doc) -> std::int64_t {
    doc->Items.emplace_back(std::string("[1"));
    return 4;
  };
  const std::string writeFailure = "cannot write raw value: unexpected end of JSON input";
  struct Case {
    const char* name;
    std::string document;
    // One type takes callables of differing signatures, including the lambda returning plain int,
    // which is refused when the run happens and not by the compiler.
    AdapterFunc rule;
    LogForm form;
    std::int64_t exitCode;
    std::string state;
    std::string log;
    // Set only when loading fails. A refused rule and a failed write can also end with 1, and this
    // field tells them apart.
    std::optional<std::string> loadFailure;
  };
  // Compare the states: a failed load or write returns the given text byte for byte, still
  // compact, whereas the refused rule's document did load and is written back indented.
  const Case cases[] = {
      {"syntax error", "{\"environment\":", &decide, LogForm::bare, 1,
       "{\"environment\":", "unexpected end of JSON input\n", "unexpected end of JSON input"},
      {"kind mismatch, console line", R"({"environment":{"pull":"yes"}})", &decide, LogForm::console, 1,
       R"({"environment":{"pull":"yes"}})",
       "2024-03-05 14:07:09.1234 UTC [Doc Adapter] ERROR: cannot read string into environment.pull of type optional "
       "bool\n",
       "cannot read string into environment.pull of type optional bool"},
      {"refused rule: the record is written as loaded", good, [](Doc*) { return 0; }, LogForm::bare, 1,
       "{\n  \"environment\": {\n    \"pull\": true\n  }\n}\n",
       "the function recevied by AdapterSDK.Run should return only one int value: \n"
       "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)\n",
       std::nullopt},
      {"failed write turns 0 into 1", good, breakItems, LogForm::bare, 1, good, writeFailure + "\n", std::nullopt},
      {"failed write keeps the rule's own code", good, breakItemsAndHold, LogForm::json, 4, good,
       R"({"level":"error","logger":"Doc Adapter","msg":")" + writeFailure +
           R"(","time":"2024-03-05T14:07:09Z"})"
           "\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Designated initialisers must follow the declaration order of the settings, so form comes
    // before time.
    InMemoryRun run = runInMemory<Doc>(kName, c.document, c.rule, {.form = c.form, .time = kTime});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.loadFailure, c.loadFailure);
  }
}

TEST(RunInMemory, ListsEveryFailureOfADocumentThatDoesNotLoad) {
  InMemoryRun run = runInMemory<Doc>(kName, R"({"environment":{"pull":"yes"},"full":1,"items":{}})", &decide);
  EXPECT_EQ(run.exitCode, 1);
  // The single text equals the message of the first entry in the full list below.
  EXPECT_EQ(run.loadFailure, "cannot read string into environment.pull of type optional bool");
  // These entries give only path and message, while the run's failures also carry a pointer, line
  // and column. They still compare equal, so equality does not cover the position.
  const std::vector<json::Failure> expected{
      {"environment.pull", "cannot read string into environment.pull of type optional bool"},
      {"full", "cannot read number into full of type optional bool"},
      {"items", "cannot read object into items of type array of raw values"},
  };
  EXPECT_EQ(run.loadFailures, expected);
  EXPECT_EQ(runInMemory<Doc>(kName, R"({"environment":{"pull":true}})", &decide).loadFailures,
            std::vector<json::Failure>{});
}

// A failing comparison shows the values whole: every text quoted with its
// escapes, each failure and finding member by member.
TEST(RunInMemory, FailingComparisonsPrintTheRunItsFailuresAndFindings) {
  // Columns count from 1 and point at the first character of the value: the text "yes" opens at
  // column 24 and the number 1 stands at column 38.
  const InMemoryRun failed =
      runInMemory<Doc>(kName, "{\"environment\":{\"pull\":\"yes\"},\"full\":1}", &decide, {.time = kTime});
  EXPECT_EQ(::testing::PrintToString(failed),
            "{\n"
            "  exitCode: 1,\n"
            "  state: \"{\\\"environment\\\":{\\\"pull\\\":\\\"yes\\\"},\\\"full\\\":1}\",\n"
            "  log: \"cannot read string into environment.pull of type optional bool\\n\",\n"
            "  findings: {},\n"
            "  loadFailure: \"cannot read string into environment.pull of type optional bool\",\n"
            "  loadFailures: {\n"
            "    {path: \"environment.pull\", pointer: \"/environment/pull\", line: 1, column: 24, "
            "message: \"cannot read string into environment.pull of type optional bool\"},\n"
            "    {path: \"full\", pointer: \"/full\", line: 1, column: 38, "
            "message: \"cannot read number into full of type optional bool\"}\n"
            "  }\n"
            "}");

  const auto report = [](Doc*) -> std::int64_t {
    // Tab, quotes and a control byte in one message exercise three kinds of escape in the printed
    // form. The warning leaves the exit code at 0.
    log::Report(log::Severity::warning, "environment", "tab\there, \"quoted\"\x01");
    return 0;
  };
  const InMemoryRun reported = runInMemory<Doc>(kName, "{\"environment\": {}}", report, {.time = kTime});
  EXPECT_EQ(::testing::PrintToString(reported.findings),
            "{ {severity: warning, path: \"environment\", line: 1, column: 17, "
            "message: \"tab\\there, \\\"quoted\\\"\\x01\"} }");
  EXPECT_EQ(::testing::PrintToString(reported),
            "{\n"
            "  exitCode: 0,\n"
            "  state: \"{\\n  \\\"environment\\\": {}\\n}\\n\",\n"
            "  log: \"environment: tab\\there, \\\"quoted\\\"\\x01\\n\",\n"
            "  findings: {\n"
            "    {severity: warning, path: \"environment\", line: 1, column: 17, "
            "message: \"tab\\there, \\\"quoted\\\"\\x01\"}\n"
            "  },\n"
            "  loadFailure: none,\n"
            "  loadFailures: {}\n"
            "}");

  // What an author sees when two lists of failures differ.
  const std::vector<json::Failure> expected{{"full", "cannot read number into full of type optional bool"}};
  // Passes only if the inner comparison fails and its message contains this text. The hand-made
  // entry has no position, so it prints an empty pointer and zeros.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(failed.loadFailures, expected),
                          "Which is: { {path: \"full\", pointer: \"\", line: 0, column: 0, "
                          "message: \"cannot read number into full of type optional bool\"} }");
  EXPECT_NE(failed, reported);
  // The second run sets no time and is still equal, since bare log lines carry none.
  EXPECT_EQ(failed, runInMemory<Doc>(kName, "{\"environment\":{\"pull\":\"yes\"},\"full\":1}", &decide));
}

TEST(RunInMemory, PutsBackTheLoggerTheInMemoryRuntimeAndTheZone) {
  const auto logger = log::defaultLoggerHandle();
  ASSERT_EQ(::setenv("TZ", "EST5", 1), 0);
  auto other = std::make_shared<MockAdapterSDK>();
  // Installs a runtime that the test can recognise afterwards; its userData staying null shows
  // that the run did not touch it.
  MockAdapterGuard installed(other);

  InMemoryRun run = runInMemory<Doc>(kName, "{}", &decide, {.form = LogForm::console, .time = kTime});
  EXPECT_EQ(run.exitCode, kNoPull);
  EXPECT_EQ(log::defaultLoggerHandle(), logger);
  EXPECT_EQ(defaultMockAdapter(), other);
  EXPECT_EQ(std::string(std::getenv("TZ")), "EST5");
  EXPECT_EQ(other->userData.get(), nullptr) << "the run used a runtime of its own";

  auto throwing = [](Doc*) -> std::int64_t { throw std::runtime_error("rule failed"); };
  // The rule's exception reaches the caller, so the checks after it prove that restoring also
  // happens during unwinding.
  EXPECT_THROW((void)runInMemory<Doc>(kName, "{}", throwing, {.time = kTime}), std::runtime_error);
  EXPECT_EQ(log::defaultLoggerHandle(), logger);
  EXPECT_EQ(defaultMockAdapter(), other);
  EXPECT_EQ(std::string(std::getenv("TZ")), "EST5");
  ASSERT_EQ(::unsetenv("TZ"), 0);
  (void)runInMemory<Doc>(kName, "{}", &decide, {.time = kTime});
  // A variable that was unset must be unset again; an empty value would make getenv return a
  // non-null pointer.
  EXPECT_EQ(std::getenv("TZ"), nullptr);
}

TEST(LogCapture, CapturesTheSharedLoggerForItsScope) {
  const auto before = log::defaultLoggerHandle();
  {
    // Unlike the bare form, the console form needs debug set for the second line to appear.
    LogCapture log(kName, {.form = LogForm::console, .debug = true, .time = kTime});
    Doc doc;
    EXPECT_EQ(decide(&doc), kNoPull);
    EXPECT_EQ(log.text(),
              "2024-03-05 14:07:09.1234 UTC [Doc Adapter] INFO: deciding\n"
              "2024-03-05 14:07:09.1234 UTC [Doc Adapter] DEBUG: pull known: false\n");
    EXPECT_EQ(log.logger()->lines().size(), 2U) << "one write per console line";
  }
  // Compares handles, so the very same logger object must be back, not merely one that behaves
  // alike.
  EXPECT_EQ(log::defaultLoggerHandle(), before);
}

}  // namespace
}  // namespace orvale::sdk
