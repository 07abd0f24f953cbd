#include "orvale/sdk/adapter.h"

#include <cerrno>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "load_log.h"
#include "log_hook.h"
#include "orvale/cliopt/option_set.h"
#include "orvale/log/exported.h"
#include "orvale/log/logger.h"
#include "orvale/sdk/mocks.h"
#include "store_internal.h"
#include "sys/sys.h"

namespace orvale::sdk {
namespace {

// Running out of memory anywhere in a run ends it as a logged failure with
// exit code 1, never as an abort; the state file has not been written then.
// Should even the log line find no memory, the exit code alone tells.
void quitOutOfMemory(const Adapter::QuitFn& quit) {
  try {
    log::Error(Error{sys::reason(ENOMEM)});
  } catch (const std::bad_alloc&) {
  }
  quit(1);
}

RunView& currentRun() {
  static RunView view;
  return view;
}

}  // namespace

const RunView& thisRun() { return currentRun(); }

RunView setRunView(RunView view) { return std::exchange(currentRun(), std::move(view)); }

log::Instant now() { return log::defaultLogger().Logger->Now(); }

LogSwitches LogSwitches::of(log::Form form, bool debugEntries) {
  return {.debug = debugEntries, .newLog = form != log::Form::bare, .jsonLog = form == log::Form::json};
}

void LogSwitches::add(const OrvaleOption::logOption& section) {
  debug = debug || section.Debug;
  newLog = newLog || section.NewLog;
  jsonLog = jsonLog || section.JSONLog;
}

log::Form LogSwitches::form() const {
  if (!newLog) return log::Form::bare;
  return jsonLog ? log::Form::json : log::Form::console;
}

Result<> parseSchemaAndTypes(const DocumentRef&, std::span<const std::any>) { return {}; }

Adapter::Adapter(std::string_view defaultNameIn, DocumentRef document, std::vector<std::any> types)
    : originSchema(document),
      originTypes(std::move(types)),
      defaultName(defaultNameIn),
      saveFn(&Save),
      quitFn([](std::int64_t code) { sys::exitProcess(static_cast<int>(code & 0xff)); }),
      loadFn(&Load),
      parseFn(&parseSchemaAndTypes) {}

Result<> bindRunOptions(cliopt::OptionSet& options, RunOptions& run, std::string_view defaultName) {
  run = RunOptions{};
  run.name = defaultName;
  // Registration order is the order of the usage text's source table; the
  // listing itself is sorted by name.
  Result<> registered = options.boolVar(&run.model, "model", false, "Print the schemas and types to stdout.");
  if (registered) registered = options.boolVar(&run.debug, "debug", false, "Set the logging level to DEBUG.");
  if (registered) {
    registered =
        options.boolVar(&run.newLog, "new-log", false, "A temporary option, set the logs to json structure log.");
  }
  if (registered) {
    registered = options.boolVar(&run.jsonLog, "json-log", false, "Set the logs to json structure log.");
  }
  if (registered) registered = options.stringVar(&run.stage, "stage", "", "Set the stage of current adapter.");
  if (registered) registered = options.stringVar(&run.name, "name", std::string(defaultName), "Set adapter name.");
  return registered;
}

void Adapter::initOptions() {
  cliopt::OptionSet& options = cliopt::commandLine();
  if (Result<> registered = bindRunOptions(options, *this, defaultName); !registered) {
    // The options are bound once per process; a second New is a misuse of
    // the runtime, reported like an option error.
    (void)sys::standardError().write(registered.error().message + "\n");
    quitFn(2);
    return;
  }
  const auto& argv = sys::args();
  std::span<const std::string> arguments(argv);
  if (!arguments.empty()) arguments = arguments.subspan(1);
  switch (options.parse(arguments)) {
    case cliopt::OptionSet::Outcome::done:
      break;
    case cliopt::OptionSet::Outcome::help:
      quitFn(0);
      break;
    case cliopt::OptionSet::Outcome::failed:
      quitFn(2);
      break;
  }
}

void Adapter::loadOrvaleOptions() {
  // Read through Load itself, not loadFn: this read belongs to the runtime,
  // and any failure of it is silent. Only a complete, fitting section counts.
  OrvaleOption section;
  holdStoreNotes(true);  // logged once the log is set up (initLogger)
  if (!Load(DocumentRef(&section))) return;
  orvale = section;
  add(orvale.Orvale.Log);
}

void Adapter::initLogger() {
  // Colour only for console lines on a terminal, tested now.
  log::Init(name, {newLogHook(form(), debug, sys::standardOutput(), sys::isTerminal(1))});
  holdStoreNotes(false);
  setRunView({.debug = debug, .stage = stage, .name = name});
}

void Adapter::parseAndLoad() {
  if (auto parsed = parseFn(originSchema, originTypes); !parsed) {
    log::Error(parsed.error());
    quitFn(1);
    return;
  }
  if (LoadResult loaded = loadFn(originSchema); !loaded) {
    logLoadFailure(loaded.error(), loaded.failures);
    quitFn(1);
    return;
  }
}

void Adapter::Run(AdapterFunc fn) {
  std::int64_t code = 0;
  try {
    FuncOutcome outcome = runAdapterFunc(fn, originSchema);
    if (outcome.failure) log::Error(*outcome.failure);
    code = outcome.exitCode;
    if (auto saved = saveFn(originSchema); !saved) {
      if (code == 0) code = 1;
      log::Error(saved.error());
    }
  } catch (const std::bad_alloc&) {
    quitOutOfMemory(quitFn);
    return;
  }
  quitFn(code);
}

AdapterSDK* newAdapter(std::string_view defaultName, const DocumentRef& document, std::vector<std::any> types) {
  // The installed runtime stays alive while installed; New's result is used
  // before the embedding program uninstalls it.
  if (auto mock = defaultMockAdapter()) return mock->load(document);
  // A save that meets the file-size limit fails and is logged like any
  // other failed write, instead of ending the process.
  sys::ignoreFileSizeSignal();
  // One adapter per process, alive until the process ends.
  static std::unique_ptr<Adapter> current;
  current = std::make_unique<Adapter>(defaultName, document, std::move(types));
  try {
    current->initOptions();
    current->loadOrvaleOptions();
    current->initLogger();
    current->parseAndLoad();
  } catch (const std::bad_alloc&) {
    quitOutOfMemory(current->quitFn);
  }
  return current.get();
}

}  // namespace orvale::sdk
