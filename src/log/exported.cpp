#include "orvale/log/exported.h"

#include <array>
#include <cstddef>
#include <ostream>
#include <string_view>

#include "orvale/json/reader.h"
#include "orvale/log/logger.h"

#include <cstdint>
#include <utility>

namespace orvale::log {

namespace {

// Function-local, so a logging call from another module's static
// initialisation finds the start-up logger already built.
std::shared_ptr<Entry>& slot() {
  static std::shared_ptr<Entry> current = newStartupLogger();
  return current;
}

// The start-up logger is built during this module's static initialisation,
// so its terminal test happens then, not at the first logging call.
[[maybe_unused]] const bool kStartedUp = (static_cast<void>(slot()), true);

}  // namespace

Entry& defaultLogger() { return *slot(); }

std::shared_ptr<Entry> defaultLoggerHandle() { return slot(); }

Level levelOf(Severity severity) {
  switch (severity) {
    case Severity::error:
      return ErrorLevel;
    case Severity::warning:
      return WarnLevel;
    case Severity::notice:
      break;
  }
  return InfoLevel;
}

namespace {

PlaceFinder& placeFinder() {
  static PlaceFinder finder;
  return finder;
}

}  // namespace

PlaceFinder setPlaceFinder(PlaceFinder finder) { return std::exchange(placeFinder(), std::move(finder)); }

void Report(Severity severity, std::string path, std::string message, PathShown shown) {
  if (path.empty() || !placeFinder() || !defaultLogger().IsLevelEnabled(levelOf(severity))) {
    return Report(severity, std::move(path), std::move(message), shown, Place{});
  }
  const Place place = placeFinder()(path);
  Report(severity, std::move(path), std::move(message), shown, place);
}

void Report(Severity severity, std::string path, std::string message, PathShown shown, Place place) {
  const Entry& logger = defaultLogger();
  const Level level = levelOf(severity);
  if (!logger.IsLevelEnabled(level)) return;
  Fields fields;
  if (!path.empty()) fields.emplace("path", path);
  // The whole document's place has no path but is a place all the same.
  if (place.line != 0) {
    fields.emplace("line", static_cast<std::int64_t>(place.line));
    fields.emplace("column", static_cast<std::int64_t>(place.column));
  }
  Entry entry = logger.WithFields(std::move(fields));
  entry.Finding = FindingMark{std::move(path), shown == PathShown::inMessage, place.line, place.column, severity};
  entry.Log(level, std::move(message));
}

void PrintTo(const Finding& finding, std::ostream* out) {
  static constexpr std::array<std::string_view, 3> kNames{"error", "warning", "notice"};
  *out << "{severity: " << kNames.at(static_cast<std::size_t>(finding.severity)) << ", path: ";
  json::detail::printQuoted(*out, finding.path);
  *out << ", line: " << finding.line << ", column: " << finding.column << ", message: ";
  json::detail::printQuoted(*out, finding.message);
  *out << '}';
}

std::shared_ptr<Entry> setDefaultLogger(std::shared_ptr<Entry> logger) {
  return std::exchange(slot(), std::move(logger));
}

}  // namespace orvale::log
