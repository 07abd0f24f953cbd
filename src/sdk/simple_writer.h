// The runtime's bare-message hook: each entry's message alone on standard
// output, the way adapters log unless the structured log is asked for.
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

/// A simpleWriter on standard output.
[[nodiscard]] std::shared_ptr<log::Hook> newSimpleWriter();

}  // namespace orvale::sdk
