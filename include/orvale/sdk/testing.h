// The test kit for adapter authors: run a rule on a document text in memory,
// through the same load, contract check and save as the adapter program, and
// capture the log as the program would print it on standard output. No file
// is touched and the process does not end.
//
//   sdk::InMemoryRun run = sdk::runInMemory<gate::State>(gate::kDefaultName, R"({"tests":{"passed":true}})",
//                                                        &gate::decide);
//   EXPECT_EQ(run.exitCode, 0);
//   EXPECT_EQ(run.state, "{\n  \"tests\": {\n    \"passed\": true\n  },\n  \"release\": true\n}\n");
//   EXPECT_EQ(run.log, "");
//
//   // A rule called directly, its console lines stamped with a fixed time:
//   sdk::LogCapture log("Release Gate", {.form = sdk::LogForm::console, .time = log::Instant{1709647629, 0}});
//   ... log.text() == "2024-03-05 14:07:09.0000 UTC [Release Gate] INFO: ...\n"
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvale/json/fields.h"
#include "orvale/json/reader.h"
#include "orvale/log/core.h"
#include "orvale/log/exported.h"
#include "orvale/log/mask.h"
#include "orvale/log/mock_logger.h"
#include "orvale/log/writer.h"
#include "orvale/sdk/adapter_func.h"
#include "orvale/sdk/document_ref.h"
#include "orvale/sdk/sdk.h"

namespace orvale::sdk {

/// How log lines look on standard output: the bare message (the program's
/// default), console lines (`--new-log`) or JSON lines (`--new-log
/// --json-log`).
using LogForm = log::Form;

/// The log settings of a test, as the command line would give them.
struct LogSettings {
  LogForm form = LogForm::bare;
  /// Debug entries in console and JSON lines too (`--debug`); bare messages
  /// always include them.
  bool debug = false;
  /// `--json-log` given without `--new-log` (form bare): the lines stay bare
  /// unless the document's log section switches newlog on, which then gives
  /// JSON lines, as in the program. Implied by form json.
  bool jsonLog = false;
  /// The logger's name (`--name`); absent: the adapter's default name.
  std::optional<std::string> name{};
  /// The stage (`--stage`), as sdk::thisRun() gives it to the rule.
  std::string stage{};
  /// A fixed clock: every entry is stamped with this instant and shown in
  /// UTC (TZ is "UTC0" while the capture lives), so whole lines compare.
  /// Absent: the wall clock and the local zone. sdk::now() reads the same
  /// clock, so the rule sees this instant too.
  std::optional<log::Instant> time{};
};

/// Captures the shared logger for its scope: installs, as the program does
/// at start, a logger named after `settings.name` or else `defaultName`
/// whose lines go into memory in the chosen form, keeps the findings
/// reported, and sets the run's view (sdk::thisRun) from the settings; at
/// scope end the previous default logger, view, TZ and registered secrets
/// (those masked meanwhile are dropped) are back.
class LogCapture {
 public:
  explicit LogCapture(std::string_view defaultName, const LogSettings& settings = {});
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  /// What standard output would hold: every line logged so far, in order.
  [[nodiscard]] std::string text() const;
  /// The capture buffer's logger, as MockAdapterSDK keeps it.
  [[nodiscard]] const std::shared_ptr<log::MockLogger>& logger() const { return logger_; }
  /// Every finding reported so far (log::Report), in order, masked as the
  /// lines are; those below the logger's level are not reported at all.
  [[nodiscard]] std::vector<log::Finding> findings() const;

 private:
  class FindingRecorder;
  // Declared before the saver, so the previous logger is back before the
  // buffer its replacement writes to goes away.
  std::shared_ptr<log::MockLogger> logger_;
  log::DefaultLoggerSaver saver_;
  log::MaskSaver masks_;
  std::shared_ptr<FindingRecorder> findings_;
  RunView savedRun_;
  bool zoneFixed_ = false;
  std::optional<std::string> savedZone_;
};

/// The outcome of runInMemory.
struct InMemoryRun {
  /// The exit code as the rule returned it (the process's parent would see
  /// its low eight bits), or 1 for a failure of the runtime.
  std::int64_t exitCode = 0;
  /// What the state file holds after the run: the rewritten text, byte for
  /// byte, or the document as given when it could not be loaded or saved.
  std::string state;
  /// What standard output would hold: the log lines in the chosen form.
  std::string log;
  /// The findings reported during the run, in order (see LogCapture).
  std::vector<log::Finding> findings;
  /// The load failure's text (also logged); the rule was then not called.
  std::optional<std::string> loadFailure;
  /// Every failure of the document when it could not be loaded, in document
  /// order, as json::check gives them (the first is `loadFailure`): a test
  /// asserts all of them at once.
  std::vector<json::Failure> loadFailures;
  /// Equal when every member is: a test compares whole runs.
  friend bool operator==(const InMemoryRun&, const InMemoryRun&) = default;
};

/// Prints a run whole, one member a line, its texts quoted with their escapes
/// shown, its lists element by element (json::Failure's and log::Finding's
/// printers), as GoogleTest shows a value that differs.
void PrintTo(const InMemoryRun& run, std::ostream* out);

namespace detail {
using HoldFn = std::any (*)(const void* record);
[[nodiscard]] InMemoryRun runInMemory(std::string_view defaultName, std::string_view document, AdapterFunc rule,
                                      const LogSettings& settings, const DocumentRef& loaded, HoldFn hold,
                                      const DocumentRef& state);
}  // namespace detail

/// Runs an adapter program for record type T in memory: reads the
/// orchestrator's log settings from `document` (they add to `settings`, as
/// to the command line's), captures the log, loads `document` into a T (a
/// failure is logged and ends the run with 1), installs a MockAdapterSDK
/// holding it, calls New and Run with `rule` as main does (a refused rule is
/// logged and gives 1), and writes the record as Save writes the state file
/// (a failure is logged and turns 0 into 1); a document that does not load
/// also has all its failures listed. The default logger and the
/// installed in-memory runtime are as before once it returns; what the rule
/// throws passes through.
template <json::Record T>
[[nodiscard]] InMemoryRun runInMemory(std::string_view defaultName, std::string_view document, AdapterFunc rule,
                                      const LogSettings& settings = {}) {
  T loaded{};
  T state{};
  detail::HoldFn hold = [](const void* record) { return std::any(*static_cast<const T*>(record)); };
  InMemoryRun run = detail::runInMemory(defaultName, document, std::move(rule), settings, DocumentRef(&loaded), hold,
                                        DocumentRef(&state));
  if (run.loadFailure) run.loadFailures = json::check<T>(document);
  return run;
}

/// The log settings an `args` case file gives (one argument per line, the
/// last naming state.json), read by the program's own options
/// (bindRunOptions in adapter.h), or why the case needs the program itself.
struct CaseArguments {
  LogSettings settings;
  /// Empty when the program's options read the arguments (what follows them
  /// is not read, as in the program) and the last one is state.json; else
  /// the reason, such as "the command line decides: flag provided but not
  /// defined: -x".
  std::string needsProgram;
};
[[nodiscard]] CaseArguments caseArguments(std::string_view args);

/// The outcome of one case folder run in memory.
struct CaseOutcome {
  /// Why the case was not run, when it needs a real process.
  std::optional<std::string> skipped;
  /// Every difference, as the program's case runner reports it: "exit code:
  /// expected 0, actual 3" and a unified diff of each text that differs
  /// ("--- expected stdout" / "+++ actual stdout", "--- expected
  /// state.after.json" / "+++ actual state.json"). Empty when the case passes
  /// or was updated.
  std::string report;
  /// The expectation files written in update mode, in the order checked.
  std::vector<std::string> updated;
};

/// Runs a document with the given settings: runInMemory for one record type
/// and rule (see registerCaseFolders in case_folders.h).
using CaseRun = std::function<InMemoryRun(std::string_view document, const LogSettings& settings)>;

/// The secrets a state text holds under the members of the case's record
/// marked secret (json::secretsOf).
using SecretsOf = std::function<json::Secrets(std::string_view text)>;

/// Runs one case folder (the format of orvale_add_adapter_cases) in memory
/// and compares the exit code, standard output and state file with what the
/// folder expects; with `strict`, an absent expectation file stands for its
/// default (exit 0, no output, the state file unchanged), else it is not
/// checked. The clock is fixed and the time stamps of console and JSON lines
/// read <TIME>, as the runner masks them. Skipped, with the reason, are the
/// cases that need a real process: a `user`, a `mode`, an `env`, no
/// state.json, expected standard error, or arguments the program's options
/// refuse or that ask for help (see CaseArguments). With ORVALE_UPDATE_CASES=1 in the environment a case that
/// differs writes its expectation files from the run instead. With
/// `secretsOf`, the report never shows a secret: each string of a state text
/// that holds a secret of the state before, the expected or the actual state
/// is "***" on both sides of its diff (json::maskStrings), the output's
/// diff is masked as log lines are, and texts that differ only there are
/// reported as "expected FILE and actual state.json differ only in secret
/// values"; the update mode still writes the files whole.
[[nodiscard]] CaseOutcome runCaseFolder(const std::string& folder, const CaseRun& run, bool strict = true,
                                        const SecretsOf& secretsOf = {});

/// The names of the folders in `folder`, sorted.
[[nodiscard]] std::vector<std::string> caseFolderNames(const std::string& folder);

/// A unified diff of two different texts, as the case runner's own: one hunk
/// from the first differing line to the last, with three lines of context.
[[nodiscard]] std::string unifiedDiff(std::string_view expectedLabel, std::string_view actualLabel,
                                      std::string_view expected, std::string_view actual);

}  // namespace orvale::sdk
