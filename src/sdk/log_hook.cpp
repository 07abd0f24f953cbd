/*
 * Turns the debug switch into the lowest level of a new writer hook.
 */
#include "log_hook.h"

#include "orvale/log/level.h"

namespace orvale::sdk {

std::shared_ptr<log::Hook> newLogHook(log::Form form, bool debug, Output& out, bool color) {
  return log::newWriter(debug ? log::DebugLevel : log::InfoLevel, form, out, color);
}

}  // namespace orvale::sdk
