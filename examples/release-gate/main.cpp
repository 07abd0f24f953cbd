// release-gate: lets the pipeline's release stage proceed once the tests
// have passed, and holds it (exit code 3) otherwise.
#include "gate.h"
#include "orvale/sdk/sdk.h"

// Run takes any value and refuses a rule of the wrong shape when it runs;
// this asks the compiler instead.
static_assert(orvale::sdk::checkRule<gate::State>(&gate::decide));

int main() {
  gate::State state;
  orvale::sdk::New(gate::kDefaultName, &state)->Run(&gate::decide);
  return 0;
}
