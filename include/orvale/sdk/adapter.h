// The file-based adapter runtime: the Adapter record with its switches and
// its replaceable contacts with the outside world, and the orchestrator's
// section of the state document. Tests and embedding programs replace
// saveFn, quitFn, loadFn and parseFn to observe and inject.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/fields.h"
#include "orvale/log/writer.h"
#include "orvale/sdk/document_ref.h"
#include "orvale/sdk/sdk.h"

namespace orvale::cliopt {
class OptionSet;
}  // namespace orvale::cliopt

namespace orvale::sdk {

/// The orchestrator's section of the state document, as far as the runtime
/// reads it: "orvale" → "log" → "debug", "jsonlog", "newlog". Never written.
struct OrvaleOption {
  struct logOption {
    bool Debug = false;
    bool JSONLog = false;
    bool NewLog = false;
    static constexpr auto fields =
        std::tuple{json::field("debug", &logOption::Debug), json::field("jsonlog", &logOption::JSONLog),
                   json::field("newlog", &logOption::NewLog)};
  };
  struct orvale {
    logOption Log;
    static constexpr auto fields = std::tuple{json::field("log", &orvale::Log)};
  };
  orvale Orvale;
  static constexpr std::string_view name = "OrvaleOption";
  static constexpr auto fields = std::tuple{json::field("orvale", &OrvaleOption::Orvale)};
};

/// The log switches of a run: the command line's (`--debug`, `--new-log`,
/// `--json-log`), to which the document's orchestrator section adds.
struct LogSwitches {
  bool debug = false;
  bool newLog = false;
  bool jsonLog = false;

  /// The switches of a command line that gives lines of `form`, debug
  /// entries too with `debugEntries`.
  [[nodiscard]] static LogSwitches of(log::Form form, bool debugEntries);
  /// Adds the document's log section: each of its keys can switch its own
  /// switch on, never off.
  void add(const OrvaleOption::logOption& section);
  /// The form of the lines: bare messages without newLog; JSON lines with
  /// newLog and jsonLog; console lines with newLog alone.
  [[nodiscard]] log::Form form() const;
};

/// The run's options as the command line gives them: the log switches, and
/// `model` (bound, with no effect), `stage` and `name` (the logger's name).
struct RunOptions : LogSwitches {
  bool model = false;
  std::string stage;
  std::string name;
};

/// Binds the six options of a run on `options`, each to its field of `run`,
/// which first takes the options' defaults (`name`: `defaultName`). The one
/// place they are declared: the program binds them on the process-wide
/// command line, the test kit's case runner on a set of its own to read a
/// case's arguments as the program would. Fails as the option set does when
/// one of them is bound already ("flag redefined: NAME").
[[nodiscard]] Result<> bindRunOptions(cliopt::OptionSet& options, RunOptions& run, std::string_view defaultName);

/// Reports success and does nothing else: the hook where a runtime may check
/// the document and further values handed to New.
[[nodiscard]] Result<> parseSchemaAndTypes(const DocumentRef& schema, std::span<const std::any> types);

/// The file-based runtime. Its options (debug, newLog, jsonLog, model, stage,
/// name) are those of its RunOptions base.
class Adapter final : public AdapterSDK, public RunOptions {
 public:
  using SaveFn = std::function<Result<>(const DocumentRef&)>;
  using QuitFn = std::function<void(std::int64_t)>;
  using LoadFn = std::function<LoadResult(const DocumentRef&)>;
  using ParseFn = std::function<Result<>(const DocumentRef&, std::span<const std::any>)>;

  /// An adapter with the standard operations installed (Save, the process
  /// exit, Load, parseSchemaAndTypes) and no step run yet.
  Adapter(std::string_view defaultName, DocumentRef document, std::vector<std::any> types);

  DocumentRef originSchema;
  std::vector<std::any> originTypes;
  std::string defaultName;
  SaveFn saveFn;
  QuitFn quitFn;  ///< must not return: it ends the process (tests throw)
  LoadFn loadFn;
  ParseFn parseFn;
  OrvaleOption orvale;

  /// Checks and calls fn, logs a refusal, saves the document in every case,
  /// logs a failed save (an exit code 0 then becomes 1), and calls quitFn.
  void Run(AdapterFunc fn) override;

  /// The steps of New, in this order.
  void initOptions();
  void loadOrvaleOptions();
  void initLogger();
  void parseAndLoad();
};

}  // namespace orvale::sdk
