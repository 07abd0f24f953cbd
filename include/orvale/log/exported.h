// The process-wide default logger and the shared error call through which the
// adapter runtime reports every failure.
#pragma once

#include <memory>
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

}  // namespace orvale::log
