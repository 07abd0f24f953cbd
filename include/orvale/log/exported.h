// The process-wide default logger, the shared error call through which the
// adapter runtime reports every failure, and findings: what a rule reports
// about a place in its document.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvale/log/core.h"

namespace orvale::log {

/// The current default logger: from module start-up, console lines on
/// standard output with the single field "logger" = "default" at level info
/// (coloured when standard output was a terminal at start-up); after Init,
/// the logger it installed. The reference stays valid until the logger is
/// replaced; keep defaultLoggerHandle() to hold it longer. Replacing it is not
/// synchronised with logging on other threads.
[[nodiscard]] Entry& defaultLogger();
[[nodiscard]] std::shared_ptr<Entry> defaultLoggerHandle();

/// Installs `logger` (not null) as the default logger; gives the previous one.
std::shared_ptr<Entry> setDefaultLogger(std::shared_ptr<Entry> logger);

/// Restores the default logger in force at its construction when it goes out
/// of scope (tests, embedding programs).
class DefaultLoggerSaver {
 public:
  DefaultLoggerSaver() : saved_(defaultLoggerHandle()) {}
  DefaultLoggerSaver(const DefaultLoggerSaver&) = delete;
  DefaultLoggerSaver& operator=(const DefaultLoggerSaver&) = delete;
  ~DefaultLoggerSaver() { setDefaultLogger(std::move(saved_)); }

 private:
  std::shared_ptr<Entry> saved_;
};

/// Logs the values at error level through the current default logger. The
/// runtime passes exactly one value, a failure or a text, which becomes the
/// message unchanged: `log::Error(orvale::Error{"x"})` and `log::Error("x")`
/// both log "x".
template <class... V>
void Error(V&&... values) {
  defaultLogger().Error(std::forward<V>(values)...);
}

/// The level a finding of `severity` is logged at.
[[nodiscard]] Level levelOf(Severity severity);

/// Whether a finding's message names its place already ("cannot read null
/// into budget.high of type uint32"): console lines and bare messages then
/// show it as it is, without "PATH: " before it.
enum class PathShown { beforeMessage, inMessage };

/// Where a value begins in the state file as read: its line and column,
/// both from 1 (a line ends at a line feed; a column is a UTF-8 character);
/// 0 and 0 for no place.
struct Place {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

/// One finding as a test sees it: `line` and `column` where the value at its
/// path begins in the document (0 when it has no place there).
struct Finding {
  Severity severity = Severity::error;
  std::string path;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Finding&, const Finding&) = default;
};

/// Prints a finding whole, its texts quoted with their escapes shown, as
/// GoogleTest shows a value that differs (it finds this function by itself):
///   {severity: warning, path: "budget.high", line: 3, column: 13, message: "over the budget by 1"}
void PrintTo(const Finding& finding, std::ostream* out);

/// Finds the place of a document path ("targets[1].weight") in the document
/// the runtime last loaded; the runtime sets it at each load.
using PlaceFinder = std::function<Place(std::string_view path)>;
/// Installs `finder` (empty: none), giving the previous one.
PlaceFinder setPlaceFinder(PlaceFinder finder);

/// Reports a finding through the default logger: one entry at the level of
/// `severity` whose message is `message` and, when `path` (a document path,
/// "budget.high") is not empty, whose field "path" holds it, and, when the
/// value at that path has a place in the document the runtime loaded, whose
/// fields "line" and "column" say where it begins. JSON lines show the path
/// and the place as those fields and the message bare; console lines and
/// bare messages show "budget.high: message" (just the message for an empty
/// path, or with PathShown::inMessage), without the place. What the exit code
/// is stays the rule's decision.
void Report(Severity severity, std::string path, std::string message, PathShown shown = PathShown::beforeMessage);
/// As Report, at `place` (none when its line is 0), which the document's
/// path is not looked up for.
void Report(Severity severity, std::string path, std::string message, PathShown shown, Place place);

}  // namespace orvale::log
