// deploy-plan: writes the rollout plan of an image over weighted targets into
// the pipeline's state file ("deploy"); exit code 3 when no target has a
// weight, 4 when the document asks for something impossible, 5 before the
// time in "not_before", 1 when it does not load (a value past one of the
// record's limits among the reasons).
#include "deploy.h"
#include "orvale/sdk/sdk.h"

int main() {
  deploy::State state;
  orvale::sdk::New(deploy::kDefaultName, &state)->Run(&deploy::plan);
  return 0;
}
