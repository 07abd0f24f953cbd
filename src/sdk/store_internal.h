// The state file's layout, shared by Save and the test kit's in-memory run.
#pragma once

#include "orvale/json/options.h"

namespace orvale::sdk {

/// Indented by two spaces, no prefix.
[[nodiscard]] inline json::WriteOptions stateFileLayout() { return json::WriteOptions{true, "", "  "}; }

}  // namespace orvale::sdk
