// The hooks that write entries to an output, one for each form of line: the
// bare message, the way adapters log unless structured lines are asked for,
// or a console line or a JSON line written in one write. The adapter runtime
// installs one through Init.
#pragma once

#include <memory>
#include <vector>

#include "orvale/log/core.h"
#include "orvale/output.h"

namespace orvale::log {

/// How entries look on the output.
enum class Form {
  bare,     ///< the message alone (the adapter program's default)
  console,  ///< console lines (`--new-log`)
  json,     ///< JSON lines (`--new-log --json-log`)
};

/// A hook writing each entry's message alone.
class simpleWriter final : public Hook {
 public:
  explicit simpleWriter(Output& w) : w_(&w) {}
  /// Every level: which entries reach it is the core's level.
  [[nodiscard]] std::vector<Level> Levels() override;
  /// The message (a finding's with its path, see appendShownMessage) in one
  /// write, then a line feed in a second write when the message does not end
  /// in one; the first write's failure is returned.
  [[nodiscard]] Result<> Fire(Entry& entry) override;

 private:
  Output* w_;
};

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

/// The hook of `form` on `w`: for bare messages a simpleWriter (`level` does
/// not apply); otherwise a commonWriter down to `level` with a
/// ConsoleFormatter with Color = `color`, or a JSONFormatter with every
/// setting at its default (never coloured).
[[nodiscard]] std::shared_ptr<Hook> newWriter(Level level, Form form, Output& w, bool color);

/// newWriter on standard output, coloured when standard output is a terminal
/// at this moment (tested once, now).
[[nodiscard]] std::shared_ptr<Hook> NewConsoleWriter(Level level, Form form);

}  // namespace orvale::log
