/*
 * Writes case folders into temporary directories and checks what runCaseFolder makes of them. A
 * folder's args file gives the settings and its state file the document; kRun runs the gate rule
 * on both in memory, and the result is compared with the exit, stdout and state.after.json files.
 * The outcome carries a skip reason, a report and the names of updated files. The last two tests
 * call the argument reader and the diff directly. Update mode is an environment variable and so is
 * shared by the whole process.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "orvale/json/fields.h"
#include "orvale/log/exported.h"
#include "orvale/sdk/testing.h"
#include "support/temp_dir.h"

namespace orvale::sdk {
namespace {

struct Budget {
  std::int64_t High = 0;
  // False counts as empty under omitWhenEmpty, so a state that did not pass is written without
  // this member.
  bool Passed = false;
  static constexpr auto fields =
      std::tuple{json::field("high", &Budget::High), json::field("passed", &Budget::Passed, json::omitWhenEmpty)};
};

std::int64_t gate(Budget* budget) {
  // The limit itself passes: 2 returns 0, while 3 reports 3 - 2 = 1 over and returns before Passed
  // is set.
  if (budget->High > 2) {
    log::Report(log::Severity::error, "high", "over the budget by " + std::to_string(budget->High - 2));
    return 3;
  }
  budget->Passed = true;
  return 0;
}

const CaseRun kRun = [](std::string_view document, const LogSettings& settings) {
  return runInMemory<Budget>("Gate", document, &gate, settings);
};

// A case folder written from a table: file name, content.
std::string makeCase(const orvale::testing::TempDir& dir,
                     std::initializer_list<std::pair<const char*, std::string>> files) {
  // Files are written in the given order, so a later entry with the same name replaces an earlier
  // one; the skip cases put their own args over the default this way.
  for (const auto& [name, bytes] : files) orvale::testing::writeFile(dir.file(name), bytes);
  return dir.path().string();
}

class UpdateMode {
 public:
  UpdateMode() { ::setenv("ORVALE_UPDATE_CASES", "1", 1); }
  // A copy would clear the variable when destroyed, ending update mode while the first object
  // still lives.
  UpdateMode(const UpdateMode&) = delete;
  UpdateMode& operator=(const UpdateMode&) = delete;
  ~UpdateMode() { ::unsetenv("ORVALE_UPDATE_CASES"); }
};

TEST(CaseFolders, PassFailWithTheRunnersDiffAndUpdate) {
  orvale::testing::TempDir dir;
  const std::string folder = makeCase(dir, {{"args", "--new-log\nstate.json\n"},
                                            {"state.json", "{\n  \"high\": 3\n}\n"},
                                            {"exit", "3\n"},
                                            {"stdout", "<TIME> [Gate] ERROR: high: over the budget by 1\n"}});
  CaseOutcome passed = runCaseFolder(folder, kRun);
  EXPECT_EQ(passed.skipped, std::nullopt);
  EXPECT_EQ(passed.report, "");

  // With high at 1 the rule returns 0, logs nothing and sets passed, so exit, stdout and the new
  // state.after.json, which lacks passed, no longer match.
  orvale::testing::writeFile(dir.file("state.json"), R"({"high":1})");
  orvale::testing::writeFile(dir.file("state.after.json"), "{\n  \"high\": 1\n}\n");
  CaseOutcome failed = runCaseFolder(folder, kRun);
  EXPECT_EQ(failed.report,
            "exit code: expected 3, actual 0\n"
            "--- expected stdout\n"
            "+++ actual stdout\n"
            "@@ -1 +0,0 @@\n"
            "-<TIME> [Gate] ERROR: high: over the budget by 1\n"
            "--- expected state.after.json\n"
            "+++ actual state.json\n"
            "@@ -1,3 +1,4 @@\n"
            " {\n"
            "-  \"high\": 1\n"
            "+  \"high\": 1,\n"
            "+  \"passed\": true\n"
            " }\n");
  EXPECT_TRUE(failed.updated.empty());

  {
    // The inner scope ends update mode before the last run of the test, which therefore compares
    // with the rewritten files instead of writing them again.
    UpdateMode update;
    CaseOutcome updated = runCaseFolder(folder, kRun);
    EXPECT_EQ(updated.report, "");
    EXPECT_EQ(updated.updated, (std::vector<std::string>{"exit", "stdout", "state.after.json"}));
  }
  EXPECT_EQ(orvale::testing::readFile(dir.file("exit")), "0\n");
  EXPECT_EQ(orvale::testing::readFile(dir.file("stdout")), "");
  EXPECT_EQ(orvale::testing::readFile(dir.file("state.after.json")), "{\n  \"high\": 1,\n  \"passed\": true\n}\n");
  EXPECT_EQ(runCaseFolder(folder, kRun).report, "");
}

TEST(CaseFolders, CasesThatNeedAProcessAreSkippedWithTheirReason) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"user", "nobody\n", "needs the program: it runs as another user"},
      {"mode", "0400\n", "needs the program: it gives the state file a mode"},
      {"env", "HOME=/\n", "needs the program: it sets environment entries"},
      {"stderr", "flag provided but not defined: -x\n", "needs the program: it expects standard error"},
      {"args", "-x\nstate.json\n", "needs the program: the command line decides: flag provided but not defined: -x"},
      {"args", "--debug=maybe\nstate.json\n",
       "needs the program: the command line decides: invalid boolean value \"maybe\" for -debug: parse error"},
      {"args", "-h\nstate.json\n", "needs the program: the command line decides: it asks for help"},
      {"args", "", "needs the program: the state file is not the last argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    orvale::testing::TempDir dir;
    // The first two files alone could run in memory; the file added last is what forces the skip.
    const std::string folder = makeCase(dir, {{"args", "state.json\n"}, {"state.json", "{}"}, {c.file, c.bytes}});
    EXPECT_EQ(runCaseFolder(folder, kRun).skipped, c.reason);
  }
  orvale::testing::TempDir empty;
  EXPECT_EQ(runCaseFolder(empty.path().string(), kRun).skipped, "needs the program: it has no state file");
}

// The arguments are read by the program's own options: every spelling the
// program takes gives the settings it would run with.
TEST(CaseFolders, ArgumentsAreReadAsTheProgramReadsThem) {
  struct Case {
    const char* args;
    LogForm form;
    bool debug;
    bool jsonLog;
    // No value means the option was absent, while -name= gives a present but empty name.
    std::optional<std::string> name;
    std::string stage;
  };
  // -json-log alone sets jsonLog and leaves the form bare; together with -new-log the form becomes
  // json.
  const Case cases[] = {
      {"state.json", LogForm::bare, false, false, std::nullopt, ""},
      {"--new-log\n-debug=true\nstate.json", LogForm::console, true, false, std::nullopt, ""},
      {"-new-log\n--json-log\nstate.json", LogForm::json, false, true, std::nullopt, ""},
      {"-json-log\nstate.json", LogForm::bare, false, true, std::nullopt, ""},
      {"-name=\n-model\nstate.json", LogForm::bare, false, false, "", ""},
      {"--name\nscan\n-stage=s1\nstate.json", LogForm::bare, false, false, "scan", "s1"},
      // The state file's name taken as an option's value, as the program takes it.
      {"-stage\nstate.json", LogForm::bare, false, false, std::nullopt, "state.json"},
      // Parsing ends at the first argument that is no option; the rest is not read.
      {"-new-log\nextra\n-debug\nstate.json", LogForm::console, false, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CaseArguments read = caseArguments(c.args);
    EXPECT_EQ(read.needsProgram, "");
    EXPECT_EQ(read.settings.form, c.form);
    EXPECT_EQ(read.settings.debug, c.debug);
    EXPECT_EQ(read.settings.jsonLog, c.jsonLog);
    EXPECT_EQ(read.settings.name, c.name);
    EXPECT_EQ(read.settings.stage, c.stage);
  }
}

TEST(CaseFolders, DiffShowsALastLineWithoutLineFeedAndKeepsThreeLinesOfContext) {
  EXPECT_EQ(unifiedDiff("a", "b", "1\n2\n3\n4\n5\n6\n7\n8", "1\n2\n3\n4\nfive\n6\n7\n8\n"),
            "--- expected a\n"
            "+++ actual b\n"
            "@@ -2,7 +2,7 @@\n"
            " 2\n 3\n 4\n"
            "-5\n-6\n-7\n-8\n\\ No newline at end of file\n"
            "+five\n+6\n+7\n+8\n");
}

}  // namespace
}  // namespace orvale::sdk
