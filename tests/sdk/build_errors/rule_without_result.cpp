// stops with: the rule handed to Run should return only one value: the exit code, std::int64_t
#include <cstdint>
#include <tuple>

#include "orvale/json/fields.h"
#include "orvale/sdk/adapter_func.h"

struct State {
  bool Release = false;
  static constexpr auto fields = std::tuple{orvale::json::field("release", &State::Release)};
};
struct Other {
  bool Release = false;
  static constexpr auto fields = std::tuple{orvale::json::field("release", &Other::Release)};
};

void decide(State* state) { state->Release = true; }

static_assert(orvale::sdk::checkRule<State>(&decide));
