// Compiled, not run: with PATTERN_REFUSED the declared pattern leaves the
// accepted syntax and the build must stop at it, naming
// patternOutsideTheAcceptedSyntax; without it the same record compiles.
#include <string>
#include <tuple>

#include "orvale/json/fields.h"

struct Digest {
  std::string Value;
#ifdef PATTERN_REFUSED
  static constexpr auto fields =
      std::tuple{orvale::json::field("value", &Digest::Value, orvale::json::none, {}, {.pattern = "^sha256:\\d{64}$"})};
#else
  static constexpr auto fields = std::tuple{
      orvale::json::field("value", &Digest::Value, orvale::json::none, {}, {.pattern = "^sha256:[0-9a-f]{64}$"})};
#endif
};

int main() { return static_cast<int>(std::tuple_size_v<decltype(Digest::fields)>) - 1; }
