#include "gate.h"

namespace gate {

std::int64_t decide(State* state) {
  // A release approved by an earlier run is withdrawn when the verdict changes.
  state->Release = state->Tests.Passed.value_or(false);
  return state->Release ? 0 : kHeld;
}

}  // namespace gate
