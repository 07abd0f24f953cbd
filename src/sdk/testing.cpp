/*
 * Runs an adapter rule on a document held in memory and gathers the exit code, saved text, log and
 * findings. runInMemory decodes the document, runs the rule against a mock adapter and encodes the
 * record that the mock kept, while a LogCapture collects what is logged. The capture changes state
 * shared by the whole process (the default logger, the run view and, with a fixed time, TZ), so
 * captures should not overlap.
 */
#include "orvale/sdk/testing.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "load_log.h"
#include "log_hook.h"
#include "orvale/log/logger.h"
#include "orvale/sdk/adapter.h"
#include "orvale/sdk/mocks.h"
#include "orvale/sdk/sdk.h"
#include "store_internal.h"

namespace orvale::sdk {

// Keeps the findings among the entries of every level, as the lines show
// them (masked).
class LogCapture::FindingRecorder final : public log::Hook {
 public:
  [[nodiscard]] std::vector<log::Level> Levels() override { return {log::AllLevels.begin(), log::AllLevels.end()}; }
  [[nodiscard]] Result<> Fire(log::Entry& entry) override {
    // Entries without a finding are passed over with success, so the hooks after this one still
    // get them.
    if (!entry.Finding) return {};
    std::lock_guard lock(mu_);
    found_.push_back(
        {entry.Finding->severity, entry.Finding->path, entry.Message, entry.Finding->line, entry.Finding->column});
    return {};
  }
  [[nodiscard]] std::vector<log::Finding> found() const {
    // The list is copied under the lock, so the caller's copy is unaffected by entries logged
    // later.
    std::lock_guard lock(mu_);
    return found_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<log::Finding> found_;
};

LogCapture::LogCapture(std::string_view defaultName, const LogSettings& settings)
    : logger_(std::make_shared<log::MockLogger>()), findings_(std::make_shared<FindingRecorder>()) {
  // The capture buffer serves as the hook's stream, so the lines are those of
  // the program's own logger, one element per write. The recorder comes
  // first: a failing write stops the hooks after it.
  std::string name = settings.name.value_or(std::string(defaultName));
  log::Init(name, {findings_, newLogHook(settings.form, settings.debug, logger_->buffer(), false)});
  // name is moved only here, after Init has used it.
  savedRun_ = setRunView({.debug = settings.debug, .stage = settings.stage, .name = std::move(name)});
  if (settings.time) {
    // A fixed clock together with UTC makes time stamps independent of the machine and the moment
    // of the run.
    log::defaultLogger().Logger->SetClock([time = *settings.time] { return time; });
    // When TZ was not set, savedZone_ stays empty, which tells the destructor to unset it instead
    // of restoring a value.
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    zoneFixed_ = true;
    ::setenv("TZ", "UTC0", 1);
  }
}

LogCapture::~LogCapture() {
  setRunView(std::move(savedRun_));
  if (!zoneFixed_) return;
  if (savedZone_) {
    ::setenv("TZ", savedZone_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

std::vector<log::Finding> LogCapture::findings() const { return findings_->found(); }

std::string LogCapture::text() const {
  std::string out;
  for (const std::string& write : logger_->lines()) out += write;
  return out;
}

namespace {

// An empty list prints as {}. Otherwise the separator goes before each element, so two elements
// give one comma and no trailing one.
template <class T>
void printList(std::ostream& out, const std::vector<T>& list) {
  out << '{';
  for (std::size_t i = 0; i < list.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ");
    PrintTo(list[i], &out);
  }
  out << (list.empty() ? "}" : "\n  }");
}

}  // namespace

void PrintTo(const InMemoryRun& run, std::ostream* out) {
  *out << "{\n  exitCode: " << run.exitCode << ",\n  state: ";
  json::detail::printQuoted(*out, run.state);
  *out << ",\n  log: ";
  json::detail::printQuoted(*out, run.log);
  *out << ",\n  findings: ";
  printList(*out, run.findings);
  *out << ",\n  loadFailure: ";
  if (run.loadFailure) {
    json::detail::printQuoted(*out, *run.loadFailure);
  } else {
    *out << "none";
  }
  *out << ",\n  loadFailures: ";
  printList(*out, run.loadFailures);
  *out << "\n}";
}

namespace detail {

InMemoryRun runInMemory(std::string_view defaultName, std::string_view document, AdapterFunc rule,
                        const LogSettings& settings, const DocumentRef& loaded, HoldFn hold, const DocumentRef& state) {
  // The orchestrator's section adds to the settings as it adds to the
  // command line's switches; a section that does not read is ignored.
  LogSettings effective = settings;
  OrvaleOption section;
  if (DocumentRef(&section).decode(document, {})) {
    LogSwitches switches = LogSwitches::of(settings.form, settings.debug);
    // LogSwitches::of is given only the form and debug, so jsonLog is carried over by hand before
    // the section's switches are added and the form is worked out.
    switches.jsonLog = switches.jsonLog || settings.jsonLog;
    switches.add(section.Orvale.Log);
    effective.form = switches.form();
    effective.debug = switches.debug;
  }
  LogCapture capture(defaultName, effective);

  InMemoryRun run;
  run.state = std::string(document);  // until a save succeeds
  // Findings carry the place of their path in this document, as in a program.
  struct PlacesScope {
    // The finder owns its copy of the text. The one it replaces is kept in saved and put back by
    // the destructor, on the early return as well; a copied scope would put it back twice, hence
    // the deleted copies.
    explicit PlacesScope(std::string text)
        : saved(log::setPlaceFinder([text = std::move(text)](std::string_view path) {
            const json::TextPlace place = json::detail::locate(text, path);
            return log::Place{place.line, place.column};
          })) {}
    PlacesScope(const PlacesScope&) = delete;
    PlacesScope& operator=(const PlacesScope&) = delete;
    ~PlacesScope() { log::setPlaceFinder(std::move(saved)); }
    log::PlaceFinder saved;
  } places{std::string(document)};
  // When decoding fails the rule is not run: the state stays the input text and the exit code is
  // 1.
  if (Result<> read = loaded.decode(document, {}); !read) {
    logLoadFailure(read.error(), loaded.everyLoadFailure(document));
    run.exitCode = 1;
    run.loadFailure = read.error().message;
    run.log = capture.text();
    run.findings = capture.findings();
    return run;
  }

  auto mock = std::make_shared<MockAdapterSDK>(hold(loaded.get()), capture.logger());
  {
    // The inner block ends the guard's life right after the run, while the shared pointer keeps
    // the mock alive for reading its results.
    MockAdapterGuard installed(mock);
    New(defaultName, state)->Run(std::move(rule));
  }
  run.exitCode = mock->GetExitCode();
  // After a refused load the mock's saved reference is empty, so encode fails and the state
  // remains the input document.
  Result<std::string> text = mock->GetSavedData().encode(stateFileLayout());
  if (text) {
    run.state = std::move(*text);
  } else {
    // A code the rule has set wins: 3 stays 3, while 0 becomes 1 because nothing could be saved.
    if (run.exitCode == 0) run.exitCode = 1;
    log::Error(text.error());
  }
  // The log and findings are read last, so that they include an encoding failure reported just
  // above.
  run.log = capture.text();
  run.findings = capture.findings();
  return run;
}

}  // namespace detail
}  // namespace orvale::sdk
