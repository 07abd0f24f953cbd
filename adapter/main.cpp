// kestrune-scan-mode: sets the Kestrune scanner's full-scan switch from the
// environment's pull setting in the pipeline's state file.
#include "orvale/sdk/sdk.h"
#include "state.h"

int main() {
  kestrune::State state;
  orvale::sdk::New(kestrune::kDefaultName, &state)->Run(&kestrune::controller);
  return 0;
}
