// The state file's layout, shared by Save and the test kit's in-memory run.
#pragma once

#include "orvale/json/options.h"

namespace orvale::sdk {

/// Holds the lines that Load logs about killed saves' undo copies while
/// the run's log is not set up yet; false logs what was held, in order.
void holdStoreNotes(bool held);

/// Indented by two spaces, no prefix.
[[nodiscard]] inline json::WriteOptions stateFileLayout() { return json::WriteOptions{true, "", "  "}; }

}  // namespace orvale::sdk
