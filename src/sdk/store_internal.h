// The state file's layout, shared by Save and the test kit's in-memory run.
#pragma once

#include <cstddef>

#include "orvale/json/options.h"

namespace orvale::sdk {

/// Holds the lines that Load logs about killed saves' undo copies while
/// the run's log is not set up yet; false logs what was held, in order.
void holdStoreNotes(bool held);

/// How a large state file is read in pieces: from which size on, from
/// which size on its values below the document's own stay in the file
/// until they are written or read, and the window through which the
/// decoding walks such a value (TextHoles).
struct PiecesSizes {
  std::size_t from = std::size_t{1} << 20;
  std::size_t holes = std::size_t{64} << 10;
  std::size_t window = std::size_t{1} << 20;
};

/// Sets the sizes, for tests, which make them small; gives those it
/// replaces, for the test to set back.
PiecesSizes setPiecesSizes(PiecesSizes sizes);

/// Indented by two spaces, no prefix.
[[nodiscard]] inline json::WriteOptions stateFileLayout() { return json::WriteOptions{true, "", "  "}; }

}  // namespace orvale::sdk
