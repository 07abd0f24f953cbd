// The index the syntax test can leave behind for the decoding that follows:
// where a text's large containers end. Included by options.h (a read takes
// it) and reader.h (checkSyntax fills it).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace orvale::json {

/// Where the large containers of a well-formed text end, as the syntax test
/// found them (checkSyntax with an index): decoding passes over such a
/// container at once instead of walking its bytes again.
struct ContainerEnds {
  /// Offsets from the text's first byte: each container's opening bracket
  /// and the byte after its closing one, ordered by the first.
  std::vector<std::pair<std::size_t, std::size_t>> spans;

  /// The offset after the container that opens at `at`, or 0 when it is not
  /// in the index.
  [[nodiscard]] std::size_t endOf(std::size_t at) const;
};

}  // namespace orvale::json
