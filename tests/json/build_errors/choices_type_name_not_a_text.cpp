// stops with: json::Choices<E>::typeName is not a text: declare it as `static constexpr std::string_view typeName =
// "verdict";`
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
  static constexpr int typeName = 1;
  static constexpr std::array values{std::pair{std::string_view("pass"), Verdict::pass}};
};

struct Judge {
  ::Verdict Verdict = ::Verdict::pass;
  static constexpr auto fields = std::tuple{json::field("verdict", &Judge::Verdict)};
};

orvale::Result<> readJudge(std::string_view text, Judge& judge) { return json::read(text, judge); }
