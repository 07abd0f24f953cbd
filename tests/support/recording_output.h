// The tests' Output: keeps every write apart, so a test sees both the bytes
// and where one write ended, and can be told to fail every write or to report
// a short count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/output.h"

namespace orvale::testing {

class RecordingOutput final : public Output {
 public:
  /// An output whose every write is recorded and then fails with `text`.
  [[nodiscard]] static RecordingOutput failingWith(std::string text) {
    RecordingOutput out;
    out.failure = Error{std::move(text)};
    return out;
  }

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

}  // namespace orvale::testing
