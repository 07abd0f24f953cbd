// The runtime's log hooks: the bare-message hook, each entry's message alone,
// the way adapters log unless the structured log is asked for, and the choice
// between it and console or JSON lines.
#pragma once

#include <memory>
#include <vector>

#include "orvale/log/core.h"
#include "orvale/output.h"

namespace orvale::sdk {

class simpleWriter final : public log::Hook {
 public:
  explicit simpleWriter(Output& w) : w_(&w) {}
  /// Every level: which entries reach it is the core's level.
  [[nodiscard]] std::vector<log::Level> Levels() override;
  /// The message in one write, then a line feed in a second write when the
  /// message does not end in one; the first write's failure is returned.
  [[nodiscard]] Result<> Fire(log::Entry& entry) override;

 private:
  Output* w_;
};

/// The one hook of the adapter's logger, writing to `out`: bare messages
/// without `newLog`; otherwise console lines (JSON lines with `jsonLog`) down
/// to info level, or to debug level with `debug`.
[[nodiscard]] std::shared_ptr<log::Hook> newLogHook(bool newLog, bool jsonLog, bool debug, Output& out, bool color);

}  // namespace orvale::sdk
