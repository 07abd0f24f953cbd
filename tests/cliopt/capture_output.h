// An Output that keeps every write apart, so that tests can see both the
// bytes and where one write ended, and that can be told to fail or to report
// a short count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/output.h"

namespace orvale::cliopt::testing {

class CaptureOutput final : public Output {
 public:
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    if (failure) return std::unexpected(*failure);
    return reportedCount.value_or(bytes.size());
  }

  /// Everything written, joined.
  [[nodiscard]] std::string text() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
  std::optional<Error> failure;              ///< when set, every write fails with it
  std::optional<std::size_t> reportedCount;  ///< when set, every write reports it
};

}  // namespace orvale::cliopt::testing
