// Setting up the default logger: the start-up configuration and Init, which
// replaces it with a logger whose every visible line is written by hooks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvale/log/core.h"

namespace orvale::log {

/// A new logger in the start-up configuration: a core at level info writing
/// console lines to standard output (coloured when standard output is a
/// terminal now), as an entry with the single field "logger" = "default".
/// Module start-up installs one as the default logger.
[[nodiscard]] std::shared_ptr<Entry> newStartupLogger();

/// Replaces the default logger: a fresh core writing to the discarding sink at
/// level debug, the hooks added in the given order (each under the levels it
/// names now; null hooks skipped), as an entry with the single field
/// "logger" = `name`, unchanged even when empty. Nothing carries over from
/// the previous logger, which is dropped without being closed or flushed.
void Init(std::string name, const std::vector<std::shared_ptr<Hook>>& hooks);

}  // namespace orvale::log
