// The console hook: formats each entry of its levels as a console line or a
// JSON line and writes it to standard output in one write. The adapter
// runtime installs one through Init when new-style logging is on.
#pragma once

#include <memory>
#include <vector>

#include "orvale/log/core.h"
#include "orvale/output.h"

namespace orvale::log {

/// A hook writing formatted entries to an output.
class commonWriter final : public Hook {
 public:
  commonWriter(Level least, std::unique_ptr<Formatter> lineFormatter, Output& out)
      : level(least), formatter(std::move(lineFormatter)), w(&out) {}

  /// The members of AllLevels, in that order, whose number is at most `level`.
  [[nodiscard]] std::vector<Level> Levels() override;
  /// Formats the entry (a formatting failure is returned, nothing written),
  /// then writes the bytes in one write and returns its failure, if any.
  [[nodiscard]] Result<> Fire(Entry& entry) override;

  /// The least severe level accepted.
  Level level;
  /// Owned by the hook.
  std::unique_ptr<Formatter> formatter;
  /// Shared with the rest of the process; not owned.
  Output* w;
};

/// A commonWriter on `w`: a ConsoleFormatter with Color = `color`, or with
/// `jsonLog` a JSONFormatter with every setting at its default (never
/// coloured).
[[nodiscard]] std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, Output& w, bool color);

/// newWriter on standard output, coloured when standard output is a terminal
/// at this moment (tested once, now).
[[nodiscard]] std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog);

}  // namespace orvale::log
