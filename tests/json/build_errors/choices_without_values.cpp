// stops with: json::Choices<E> has no member values: declare `static constexpr std::array
// values{std::pair{std::string_view("pass"), E::pass}, ...};`, one pair per choice
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "orvale/json/reader.h"

namespace json = orvale::json;

enum class Verdict { pass, fail };
template <>
struct json::Choices<Verdict> {
  static constexpr std::string_view typeName = "verdict";
};

struct Judge {
  ::Verdict Verdict = ::Verdict::pass;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
