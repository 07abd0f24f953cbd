// The adapter runtime's entry points: New builds an adapter around a document
// record, Run checks and calls the rule and ends the process; Load and Save
// move a document between the state file and its record; thisRun and now
// tell a rule about its run. This is the header an adapter program includes.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/reader.h"
#include "orvale/log/core.h"
#include "orvale/sdk/adapter_func.h"
#include "orvale/sdk/document_ref.h"

namespace orvale::sdk {

/// The runtime an adapter program talks to: the file-based Adapter, or an
/// installed in-memory MockAdapterSDK.
class AdapterSDK {
 public:
  virtual ~AdapterSDK() = default;
  /// Checks `fn` against the document, calls it, and hands on the outcome:
  /// the file-based runtime saves the document and ends the process; the
  /// in-memory one keeps the outcome and returns.
  virtual void Run(AdapterFunc fn) = 0;
};

/// The state file path: the last element of the argument vector (element
/// zero, the invocation name, when there is no other).
[[nodiscard]] std::string statePath();

/// What Load gives: success, or the failure it reports; with a failure of the
/// document itself, for a record that logs every load failure
/// (`logEveryLoadFailure`), also `failures`: every failure of the document,
/// in document order, as json::check lists them (the first is the one
/// reported). Used as a Result<> it is one; a function that gives a plain
/// Result<> converts to it, with no failures listed.
struct LoadResult : Result<> {
  using Result<>::Result;
  LoadResult(Result<> result)  // NOLINT(google-explicit-constructor): a Result<> is a LoadResult without the list
      : Result<>(std::move(result)) {}
  LoadResult(Result<> result, std::vector<json::Failure> every)
      : Result<>(std::move(result)), failures(std::move(every)) {}
  std::vector<json::Failure> failures;
};

/// Reads the state file into the document's record. A large file is read
/// on a second thread, where the process has a second processor, while its
/// syntax is tested. Failures: "open PATH: reason", "read PATH: reason", the
/// reader's syntax and kind-mismatch texts, or a refusal of a document that
/// references no record.
[[nodiscard]] LoadResult Load(const DocumentRef& document);

/// Writes the document's record to the state file: indented by two spaces,
/// "<", ">" and "&" escaped, one final line feed. The file is replaced
/// through a temporary file in its folder, into which the text goes piece by
/// piece as it is made, never held whole (with a second processor, a thread
/// writes each piece while the next is made). One that must be written in
/// place (several hard links, something a new file could not carry over)
/// gets its text streamed the same way into an undo copy beside it; a file
/// that does not exist yet, and one in a folder where no name can be made,
/// get the whole text, made before the file changes. A failed save, of the
/// text or of the file, leaves the file's previous content in place. Failures:
/// "open PATH: reason", "open PATH: not a regular file", "write PATH:
/// reason", the writer's failure.
[[nodiscard]] Result<> Save(const DocumentRef& document);

/// Whether Save waits until the new text, and the folder entry naming it,
/// have reached the storage device, so that a successful save survives a
/// power loss. On by default; an adapter whose state can be rebuilt may turn
/// it off to save the flush's time. Call it before Run.
void SetDurableSave(bool on);

/// What a rule may ask about its run: set by New from the command line and
/// the document's orchestrator section, or by the test kit from its
/// LogSettings; read-only for the rule.
struct RunView {
  /// Debug entries are shown in console and JSON lines (`--debug`, or the
  /// document's log section). Bare messages show every entry, debug ones
  /// too, so a rule that logs at debug level asks this first.
  bool debug = false;
  /// `--stage`; empty when not given.
  std::string stage;
  /// The logger's name: `--name`, or the adapter's default name.
  std::string name;
};

/// The view of the current run; all false and empty before New.
[[nodiscard]] const RunView& thisRun();
/// Replaces the view, giving the previous one (the runtime, the test kit).
RunView setRunView(RunView view);

/// The time now by the default logger's clock: the wall clock in a program;
/// in the test kit, the instant its LogSettings.time fixes, if any.
[[nodiscard]] log::Instant now();

/// Builds the adapter runtime without further values; see the template.
[[nodiscard]] AdapterSDK* newAdapter(std::string_view defaultName, const DocumentRef& document,
                                     std::vector<std::any> types);

/// Builds the adapter for `document` (a pointer to the program's record):
/// when an in-memory runtime is installed it takes the document and nothing
/// else happens; otherwise the options are parsed, the orchestrator's log
/// settings read, the logger set up and the state file loaded, and a failure
/// ends the process with 1 (a help request with 0, an option error with 2).
/// Call it once per process. The result stays owned by the runtime and is
/// never null: an in-memory runtime that refused the document gives itself,
/// and its Run records the refusal (exit code 1).
template <class D, class... Types>
[[nodiscard]] AdapterSDK* New(std::string_view defaultName, D&& document, Types&&... types) {
  std::vector<std::any> values;
  (values.emplace_back(std::forward<Types>(types)), ...);
  return newAdapter(defaultName, DocumentRef::from(std::forward<D>(document)), std::move(values));
}

}  // namespace orvale::sdk
