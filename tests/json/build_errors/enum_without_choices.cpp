// stops with: this enumeration has no json::Codec: declare its texts in a specialisation of json::Choices<E>
// (orvale/json/choices.h), before the record that uses it
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "orvale/json/reader.h"

namespace json = orvale::json;

enum class Verdict { pass, fail };

struct Judge {
  ::Verdict Verdict = ::Verdict::pass;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
