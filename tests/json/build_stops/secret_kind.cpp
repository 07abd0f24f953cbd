// A record whose field is marked json::secret on the member kind KIND (given
// with -DKIND=...): it compiles for a text, or a list, map or optional value
// of texts, and stops at the field's declaration for any other kind.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvale/json/fields.h"

struct Registry {
  KIND Token{};
  static constexpr auto fields = std::tuple{orvale::json::field("token", &Registry::Token, orvale::json::secret)};
};

static_assert(std::get<0>(Registry::fields).flags == orvale::json::secret);
