// stops with: the rule handed to Run should receive only one argument: a pointer to the record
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

std::int64_t decide(State* state, int code) { return state->Release ? 0 : code; }

static_assert(orvale::sdk::checkRule<State>(&decide));
