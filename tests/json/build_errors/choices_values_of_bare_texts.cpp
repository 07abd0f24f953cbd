// stops with: json::Choices<E>::values is not a list of pairs of a std::string_view and an E: write each entry as
// std::pair{std::string_view("pass"), E::pass} (a bare "pass" is a const char*)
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
  static constexpr std::array values{std::pair{"pass", Verdict::pass}, std::pair{"fail", Verdict::fail}};
};

struct Judge {
  ::Verdict Verdict = ::Verdict::pass;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
