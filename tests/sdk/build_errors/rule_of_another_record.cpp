// stops with: the rule handed to Run should have one argument that matches the record handed to New: take a pointer to
// that record type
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

std::int64_t decide(Other* state) { return state->Release ? 0 : 3; }

static_assert(orvale::sdk::checkRule<State>(&decide));
