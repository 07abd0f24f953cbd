// stops with: json::Choices<E> has no member typeName: declare `static constexpr std::string_view typeName =
// "verdict";`, the choice's name in failure texts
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
  static constexpr std::array values{std::pair{std::string_view("pass"), Verdict::pass}};
};

struct Judge {
  ::Verdict Verdict = ::Verdict::pass;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
