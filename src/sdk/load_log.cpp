/*
 * Sends load failures to the log, one alone or a whole list.
 */
#include "load_log.h"

#include <span>

#include "orvale/log/exported.h"

namespace orvale::sdk {

void logLoadFailures(std::span<const json::Failure> failures) {
  for (const json::Failure& failure : failures) {
    log::Report(log::Severity::error, failure.path, failure.message, log::PathShown::inMessage,
                log::Place{failure.line, failure.column});
  }
}

void logLoadFailure(const Error& failure, std::span<const json::Failure> every) {
  // Only the messages are compared, and the empty test must come first because front() needs an
  // element.
  if (!every.empty() && every.front().message == failure.message) {
    logLoadFailures(every);
  } else {
    log::Error(failure);
  }
}

}  // namespace orvale::sdk
