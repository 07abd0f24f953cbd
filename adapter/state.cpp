/*
 * Updates one switch in the caller's state, in place.
 */
#include "state.h"

namespace kestrune {

// `state` must not be null.
std::int64_t controller(State* state) {
  const std::optional<bool>& pull = state->Environment.Scan.Pull;
  if (pull.has_value()) state->Kestrune.Scan.Full = !*pull;
  return 0;
}

}  // namespace kestrune
