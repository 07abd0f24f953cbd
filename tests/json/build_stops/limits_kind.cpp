// A record whose field of the member kind KIND declares the limits LIMITS
// (given with -DKIND=... and -DLIMITS=...): it compiles where the kind can
// have them, and stops at the field's declaration for any other kind.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvale/json/fields.h"

namespace json = orvale::json;

struct Artifact {
  KIND Value{};
  static constexpr auto fields = std::tuple{json::field("value", &Artifact::Value, json::none, {}, LIMITS)};
};

static_assert(std::get<0>(Artifact::fields).limits.any());
