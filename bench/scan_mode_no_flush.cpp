// The scan-mode adapter with the save's flush to the device turned off: for
// timing what the flush costs, never for use.
#include "orvale/sdk/sdk.h"
#include "state.h"

int main() {
  orvale::sdk::SetDurableSave(false);
  kestrune::State state;
  orvale::sdk::New(kestrune::kDefaultName, &state)->Run(&kestrune::controller);
  return 0;
}
