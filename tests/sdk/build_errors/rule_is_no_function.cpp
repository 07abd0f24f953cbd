// stops with: the rule handed to Run should be a function: a function, a function pointer or an object with one call
// operator (not a template), taking a pointer to the record handed to New and returning std::int64_t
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

constexpr int decide = 0;

static_assert(orvale::sdk::checkRule<State>(&decide));
