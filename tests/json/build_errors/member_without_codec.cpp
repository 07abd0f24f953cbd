// stops with: this member type has no json::Codec: use bool, std::string, std::int64_t, std::int32_t, std::uint64_t,
// std::uint32_t, double, json::RawValue, a record, a choice, or std::optional, std::vector, std::map<std::string, T> or
// std::map<E, T> keyed by a choice of these, or specialise json::Codec for it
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
  std::map<std::int64_t, bool> Verdict;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
