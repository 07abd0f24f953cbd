// The runtime's log hook: the hook of the chosen form of line, and the level
// the debug switch gives it.
#pragma once

#include <memory>

#include "orvale/log/core.h"
#include "orvale/log/writer.h"
#include "orvale/output.h"

namespace orvale::sdk {

/// The one hook of the adapter's logger, writing lines of `form` to `out`:
/// bare messages of every level the logger lets through; console or JSON
/// lines down to info level, or to debug level with `debug`.
[[nodiscard]] std::shared_ptr<log::Hook> newLogHook(log::Form form, bool debug, Output& out, bool color);

}  // namespace orvale::sdk
