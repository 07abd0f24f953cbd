// The settings of one read and one write: who keeps the input alive for the
// raw values that view it, and the layout of written text. Included by
// reader.h and writer.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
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

/// Settings of one read.
struct ReadOptions {
  /// Keeps the input alive for the raw values that view it. Without an owner
  /// raw values copy their bytes.
  std::shared_ptr<const void> owner;
  /// The caller has already run checkSyntax on exactly these bytes.
  bool syntaxChecked = false;
  /// What checkSyntax indexed of exactly these bytes, or nothing.
  const ContainerEnds* ends = nullptr;
};

/// Layout of written text.
struct WriteOptions {
  bool indent = false;  ///< false: compact
  std::string prefix;   ///< written after each line feed of the indented layout
  std::string unit;     ///< the indentation unit, written once per depth
};

}  // namespace orvale::json
