// stops with: this map has no json::Codec: a map keyed by an enumeration is a choice-keyed map, which needs its key's
// texts in a specialisation of json::Choices<E> (orvale/json/choices.h), before the record that uses it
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
  std::map<::Verdict, std::int64_t> Verdict;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
