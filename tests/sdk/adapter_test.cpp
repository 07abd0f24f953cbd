/*
 * Drives an Adapter through its stages: reading options, taking log switches from the state file,
 * parsing and loading the record, running the rule, saving and quitting. The steps that touch the
 * outside are replaceable function members, and many cases swap the quit step for one that throws
 * Exited, so the exit code can be caught in the same process. CapturedLog collects what is logged
 * meanwhile and must exist before the step under test. The quit case lets a real process end, in a
 * forked child, and the last case shows that an installed mock bypasses these stages.
 */
#include "orvale/sdk/adapter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "orvale/cliopt/option_set.h"
#include "orvale/json/fields.h"
#include "orvale/sdk/mocks.h"
#include "orvale/sdk/testing.h"
#include "support/args_saver.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace orvale::sdk {
namespace {

using orvale::testing::ArgsSaver;
using orvale::testing::CapturedLog;
using orvale::testing::Exited;
using orvale::testing::TempDir;
using orvale::testing::throwExit;
using orvale::testing::writeFile;

struct Doc {
  std::optional<bool> flag;
  static constexpr auto fields = std::tuple{json::field("flag", &Doc::flag, json::omitWhenEmpty)};
};

constexpr std::string_view kRefusedInt =
    "the function recevied by AdapterSDK.Run should return only one int value: \n"
    "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)";

// An adapter whose outside contacts are all replaced: nothing is read,
// written or ended for real.
struct Harness {
  // Declared before the adapter, which is built over its address: members are built in this order
  // and destroyed in reverse.
  Doc doc;
  Adapter adapter{"test adapter", DocumentRef(&doc), {}};
  std::optional<Error> saveFailure;
  int saves = 0;
  std::optional<bool> savedFlag;
  Harness() {
    adapter.quitFn = throwExit;
    // The save step keeps a pointer to this Harness, so a Harness must stay where it was built and
    // not be copied or moved.
    adapter.saveFn = [this](const DocumentRef& d) -> Result<> {
      ++saves;
      savedFlag = static_cast<Doc*>(d.get())->flag;
      if (saveFailure) return std::unexpected(*saveFailure);
      return {};
    };
  }
  // Gives the exit code that Run passes to the quit step. Run is expected not to return, so
  // falling out of the try block is a test failure; -1000 is a code that no row expects.
  // Exceptions other than Exited pass through.
  std::int64_t run(AdapterFunc fn) {
    try {
      adapter.Run(std::move(fn));
    } catch (const Exited& e) {
      return e.code;
    }
    ADD_FAILURE() << "Run returned instead of ending the process";
    return -1000;
  }
};

TEST(AdapterRun, OutcomesOfCheckCallAndSave) {
  auto sets = [](Doc* d) -> std::int64_t {
    d->flag = true;
    return 0;
  };
  auto three = [](Doc*) -> std::int64_t { return 3; };
  auto wrongResult = [](Doc* d) -> int {
    d->flag = true;
    return 0;
  };
  const std::string saveText = "write state.json: no space left on device";
  struct Row {
    const char* name;
    AdapterFunc fn;
    bool saveFails;
    std::string logged;
    std::int64_t code;
    std::optional<bool> saved;
  };
  // The save is tried once whatever the rule returned, even after a refusal. A failed save turns
  // exit code 0 into 1 but leaves a nonzero code alone, so 3 stays 3. The refused rule would set
  // the flag if it were called, so an empty saved flag shows that it was not. When both fail, the
  // refusal is logged before the save failure.
  const Row rows[] = {
      {"ran and saved", sets, false, "", 0, true},
      {"result is the exit code", three, false, "", 3, std::nullopt},
      {"refused, still saved as loaded", wrongResult, false, std::string(kRefusedInt) + "\n", 1, std::nullopt},
      {"returned 0, save failed", sets, true, saveText + "\n", 1, true},
      {"returned 3, save failed", three, true, saveText + "\n", 3, std::nullopt},
      {"refused and save failed", wrongResult, true, std::string(kRefusedInt) + "\n" + saveText + "\n", 1,
       std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CapturedLog log;
    Harness h;
    if (r.saveFails) h.saveFailure = Error{saveText};
    EXPECT_EQ(h.run(r.fn), r.code);
    EXPECT_EQ(h.saves, 1);
    EXPECT_EQ(h.savedFlag, r.saved);
    EXPECT_EQ(log.text(), r.logged);
  }
}

TEST(AdapterRun, ExceptionOfTheFunctionEndsBeforeSaving) {
  Harness h;
  EXPECT_THROW(h.adapter.Run([](Doc*) -> std::int64_t { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(h.saves, 0);
}

TEST(AdapterRun, RunningOutOfMemoryIsALoggedFailureWithOne) {
  // Unlike the exception in the case before, bad_alloc does not leave Run: it is logged and
  // becomes exit code 1.
  auto rule = [](Doc*) -> std::int64_t { throw std::bad_alloc(); };
  auto sets = [](Doc* d) -> std::int64_t {
    d->flag = true;
    return 0;
  };
  {
    SCOPED_TRACE("in the rule: nothing is saved");
    CapturedLog log;
    Harness h;
    EXPECT_EQ(h.run(rule), 1);
    EXPECT_EQ(h.saves, 0);
    EXPECT_EQ(log.text(), "cannot allocate memory\n");
  }
  {
    SCOPED_TRACE("in the save");
    CapturedLog log;
    Harness h;
    // This replaces the counting save, so the count is not checked here. The rule returned 0, and
    // the failed save still gives 1.
    h.adapter.saveFn = [](const DocumentRef&) -> Result<> { throw std::bad_alloc(); };
    EXPECT_EQ(h.run(sets), 1);
    EXPECT_EQ(log.text(), "cannot allocate memory\n");
  }
}

TEST(AdapterParseAndLoad, FailuresAreLoggedAndEndWithOne) {
  CapturedLog log;
  Harness h;
  bool loaded = false;
  h.adapter.parseFn = [](const DocumentRef&, std::span<const std::any>) -> Result<> { return fail("bad types"); };
  h.adapter.loadFn = [&](const DocumentRef&) -> Result<> {
    loaded = true;
    return fail("open state.json: no such file or directory");
  };
  EXPECT_THROW(
      try { h.adapter.parseAndLoad(); } catch (const Exited& e) {
        // Checks the code and then throws on, since the macro around it has to see Exited itself.
        EXPECT_EQ(e.code, 1);
        throw;
      },
      Exited);
  EXPECT_FALSE(loaded);
  // The real parse step lets the run go on to loading, which then fails in its turn.
  h.adapter.parseFn = parseSchemaAndTypes;
  EXPECT_THROW(h.adapter.parseAndLoad(), Exited);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(log.text(), "bad types\nopen state.json: no such file or directory\n");
  EXPECT_EQ(h.saves, 0);
}

/// A record that asks for every failure of a document that does not load.
struct Strict {
  std::string Id;
  std::uint32_t Count = 0;
  static constexpr std::string_view name = "Strict";
  static constexpr bool logEveryLoadFailure = true;
  static constexpr auto fields =
      std::tuple{json::field("id", &Strict::Id, json::required), json::field("count", &Strict::Count)};
};
static_assert(LogsEveryLoadFailure<Strict> && !LogsEveryLoadFailure<Doc>);

TEST(AdapterParseAndLoad, ARecordThatAsksLogsEveryFailureOfTheStateFile) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  const ArgsSaver args({"adapter", path});
  struct Row {
    const char* name;
    std::string file;
    std::string logged;
  };
  // Failures come in the order of the file, not of the fields: count is reported before id. The
  // count inside the unknown member other is not one of them, so the first row logs two lines. A
  // missing required member comes after the mismatch, and a null document or broken syntax gives a
  // single line with no word about the missing id.
  const Row rows[] = {
      {"three failures, in document order", R"({"count":"x","id":7,"other":{"count":1.5}})",
       "cannot read string into count of type uint32\ncannot read number into id of type string\n"},
      {"a missing member", R"({"count":-1})",
       "cannot read number -1 into count of type uint32\nmissing required member id of type string\n"},
      {"null", "null", "cannot read null into the document of type Strict\n"},
      {"not JSON: the syntax failure alone", "{", "unexpected end of JSON input\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    writeFile(path, r.file);
    CapturedLog log;
    Strict strict;
    Adapter adapter{"strict adapter", DocumentRef(&strict), {}};
    adapter.quitFn = throwExit;
    EXPECT_THROW(adapter.parseAndLoad(), Exited);
    EXPECT_EQ(log.text(), r.logged);
  }
  // Load gives them with its failure, which is the first of them.
  writeFile(path, rows[0].file);
  Strict strict;
  const LoadResult loaded = Load(DocumentRef(&strict));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "cannot read string into count of type uint32");
  EXPECT_EQ(loaded.failures, (std::vector<json::Failure>{{"count", "cannot read string into count of type uint32"},
                                                         {"id", "cannot read number into id of type string"}}));
  // Without the marking, the first failure alone, as always.
  writeFile(path, R"({"flag":"x","flag":1})");
  Doc plain;
  // A record without the marking leaves this list empty even though the load fails. Both values of
  // flag have the wrong type, and only the string, which comes first, is logged below.
  EXPECT_EQ(Load(DocumentRef(&plain)).failures, std::vector<json::Failure>{});
  CapturedLog log;
  Harness h;
  EXPECT_THROW(h.adapter.parseAndLoad(), Exited);
  EXPECT_EQ(log.text(), "cannot read string into flag of type optional bool\n");
}

TEST(AdapterParseAndLoad, EveryFailureInJsonLinesCarriesItsPathLineAndColumn) {
  const LogSettings json{.form = LogForm::json, .time = log::Instant{1709647629, 0}};
  const InMemoryRun run = runInMemory<Strict>(
      "strict adapter", R"({"count":"x","id":null})", [](Strict*) -> std::int64_t { return 0; }, json);
  EXPECT_EQ(run.exitCode, 1);
  // Columns count from 1 and point at the value, not its name. In {"count":"x","id":null} the
  // string starts at column 10 and null at column 19.
  EXPECT_EQ(run.log,
            R"({"column":10,"level":"error","line":1,"logger":"strict adapter",)"
            R"("msg":"cannot read string into count of type uint32","path":"count","time":"2024-03-05T14:07:09Z"})"
            "\n"
            R"({"column":19,"level":"error","line":1,"logger":"strict adapter",)"
            R"("msg":"cannot read null into id of type string","path":"id","time":"2024-03-05T14:07:09Z"})"
            "\n");
  EXPECT_EQ(run.loadFailure, "cannot read string into count of type uint32");
  const std::vector<log::Finding> findings{
      {log::Severity::error, "count", "cannot read string into count of type uint32", 1, 10},
      {log::Severity::error, "id", "cannot read null into id of type string", 1, 19}};
  EXPECT_EQ(run.findings, findings);
}

TEST(AdapterOrvaleOptions, SectionSwitchesOnNeverOffAndIsIgnoredWhole) {
  TempDir dir;
  std::string path = dir.file("state.json");
  const ArgsSaver args({"adapter", path});
  struct Row {
    const char* name;
    std::optional<std::string> file;  // absent: no file at the path
    bool cliDebug;
    bool debug, newLog, jsonLog;
  };
  // The section can only add to the command line: debug set there stays on when the section says
  // false. One member of the wrong type drops the section whole, so jsonlog is lost beside a bad
  // debug. A wrong type elsewhere in the file does no harm, but a syntax failure does, even one
  // after the section.
  const Row rows[] = {
      {"debug from the section", R"({"orvale":{"log":{"debug":true}}})", false, true, false, false},
      {"section cannot switch off", R"({"orvale":{"log":{"debug":false}}})", true, true, false, false},
      {"all three", R"({"orvale":{"log":{"debug":true,"jsonlog":true,"newlog":true}}})", false, true, true, true},
      {"case-insensitive keys", R"({"ORVALE":{"Log":{"NewLog":true}}})", false, false, true, false},
      {"malformed section ignored whole", R"({"orvale":{"log":{"debug":"x","jsonlog":true}}})", false, false, false,
       false},
      {"mismatch elsewhere does not disturb", R"({"orvale":{"log":{"newlog":true}},"x":1,"environment":3})", false,
       false, true, false},
      {"syntax failure is silent", R"({"orvale":{"log":{"newlog":true}}} x)", false, false, false, false},
      {"top level is a list", "[true]", false, false, false, false},
      {"no file", std::nullopt, true, true, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears what the row before wrote, so that the row without a file really has none; removing a
    // missing path is not an error.
    std::filesystem::remove(path);
    if (r.file) writeFile(path, *r.file);
    CapturedLog log;
    Harness h;
    h.adapter.debug = r.cliDebug;
    h.adapter.loadOrvaleOptions();
    EXPECT_EQ(h.adapter.debug, r.debug);
    EXPECT_EQ(h.adapter.newLog, r.newLog);
    EXPECT_EQ(h.adapter.jsonLog, r.jsonLog);
    EXPECT_EQ(log.text(), "");
  }
}

TEST(LogSwitches, FormOfTheSwitchesAndBack) {
  struct Row {
    bool newLog, jsonLog;
    log::Form form;
  };
  const Row rows[] = {{false, false, log::Form::bare},
                      {false, true, log::Form::bare},
                      {true, false, log::Form::console},
                      {true, true, log::Form::json}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "newLog " << r.newLog << ", jsonLog " << r.jsonLog);
    const LogSwitches switches{.debug = false, .newLog = r.newLog, .jsonLog = r.jsonLog};
    EXPECT_EQ(switches.form(), r.form);
    // Two pairs of switches give the bare form, so the way back is compared by form and not switch
    // by switch.
    const LogSwitches back = LogSwitches::of(r.form, true);
    EXPECT_EQ(back.form(), r.form);
    EXPECT_TRUE(back.debug);
  }
  // --json-log alone writes bare messages, but a section that switches
  // newlog on then gives JSON lines.
  LogSwitches jsonAlone{.debug = false, .newLog = false, .jsonLog = true};
  // Adding keeps a switch that is on: jsonLog stays true though the section has it false, and with
  // newLog now true the form is JSON.
  jsonAlone.add({.Debug = false, .JSONLog = false, .NewLog = true});
  EXPECT_EQ(jsonAlone.form(), log::Form::json);
}

TEST(AdapterQuit, ParentSeesTheLowEightBits) {
  // The parent sees codes cut to eight bits: 256 becomes 0, -1 becomes 255 and 258 becomes 2.
  const std::pair<std::int64_t, int> rows[] = {{0, 0}, {7, 7}, {256, 0}, {-1, 255}, {258, 2}};
  for (auto [code, seen] : rows) {
    SCOPED_TRACE(code);
    pid_t pid = ::fork();
    if (pid == 0) {
      Doc doc;
      Adapter adapter("child", DocumentRef(&doc), {});
      // The real quit step ends the child here. If it returned, _exit would end the child with 99,
      // which no row expects, and keep it from running on through the parent's tests.
      adapter.quitFn(code);
      ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), seen);
  }
}

TEST(AdapterOptions, SixOptionsBindToTheirFields) {
  cliopt::CommandLineSaver fresh;
  // One dash and two mean the same, and a value may follow an equals sign or come as the next
  // argument. The last argument is the state file, not an option.
  const ArgsSaver args(
      {"adapter", "-model", "--debug", "-new-log=true", "-json-log", "-stage", "s1", "--name=n", "state.json"});
  Harness h;
  h.adapter.initOptions();
  EXPECT_TRUE(h.adapter.model);
  EXPECT_TRUE(h.adapter.debug);
  EXPECT_TRUE(h.adapter.newLog);
  EXPECT_TRUE(h.adapter.jsonLog);
  EXPECT_EQ(h.adapter.stage, "s1");
  EXPECT_EQ(h.adapter.name, "n");
}

TEST(AdapterOptions, DefaultsAndTheExitOfHelpAndErrors) {
  const ArgsSaver saved;
  // Options are listed by name. A default is printed for name, which takes it from the adapter,
  // but not for stage, whose default is empty.
  const std::string usage =
      "Usage of adapter:\n"
      "  -debug\n"
      "    \tSet the logging level to DEBUG.\n"
      "  -json-log\n"
      "    \tSet the logs to json structure log.\n"
      "  -model\n"
      "    \tPrint the schemas and types to stdout.\n"
      "  -name string\n"
      "    \tSet adapter name. (default \"test adapter\")\n"
      "  -new-log\n"
      "    \tA temporary option, set the logs to json structure log.\n"
      "  -stage string\n"
      "    \tSet the stage of current adapter.\n";
  struct Row {
    std::vector<std::string> args;
    std::int64_t code;
    std::string err;
  };
  const Row rows[] = {{{"-h"}, 0, usage}, {{"-nope"}, 2, "flag provided but not defined: -nope\n" + usage}};
  {
    cliopt::CommandLineSaver fresh;
    sys::setArgs({"adapter", "state.json"});
    Harness h;
    h.adapter.initOptions();
    EXPECT_FALSE(h.adapter.debug);
    EXPECT_EQ(h.adapter.name, "test adapter");
    EXPECT_EQ(h.adapter.stage, "");
  }
  for (const auto& [args, code, text] : rows) {
    cliopt::CommandLineSaver fresh;
    orvale::testing::RecordingOutput err;
    cliopt::commandLine().setOutput(err);
    std::vector<std::string> argv = {"adapter"};
    argv.insert(argv.end(), args.begin(), args.end());
    sys::setArgs(argv);
    Harness h;
    try {
      h.adapter.initOptions();
      ADD_FAILURE() << "initOptions returned";
    } catch (const Exited& e) {
      EXPECT_EQ(e.code, code);
    }
    EXPECT_EQ(err.text(), text);
  }
}

TEST(New, InstalledMockTakesTheDocumentAndNothingElseHappens) {
  // Either argument would make a real start fail: the option is unknown and the file does not
  // exist. Getting past New shows that neither stopped it.
  const ArgsSaver args({"adapter", "-no-such-option", "/no/such/file.json"});
  Doc content;
  content.flag = false;
  auto mock = std::make_shared<MockAdapterSDK>(content);
  MockAdapterGuard installed(mock);
  Doc doc;
  AdapterSDK* sdk = New("name", &doc);
  EXPECT_EQ(sdk, mock.get());
  EXPECT_EQ(doc.flag, std::optional<bool>(false));
}

}  // namespace
}  // namespace orvale::sdk
