// A field's limits (fields.h) checked against the value a load has just
// read into it, and the texts of the refusals. Included by codec.h.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/detail/decode.h"
#include "orvale/json/fields.h"

namespace orvale::json::detail {

/// The sign of `value` less `bound`, compared exactly.
[[nodiscard]] int compare(std::int64_t value, const Bound& bound);
[[nodiscard]] int compare(std::uint64_t value, const Bound& bound);
[[nodiscard]] int compare(double value, const Bound& bound);
/// The bound as the schema writes it and texts show it.
[[nodiscard]] std::string boundText(const Bound& bound);

/// What a number is past among `limits`' bounds ("must be at most 100"), or
/// empty when it is within them all.
[[nodiscard]] std::string boundFault(std::int64_t value, const Limits& limits);
[[nodiscard]] std::string boundFault(std::uint64_t value, const Limits& limits);
[[nodiscard]] std::string boundFault(double value, const Limits& limits);
/// Whether `pattern` (in the accepted syntax, else its failure) matches
/// some part of `text`, by a linear-time engine.
[[nodiscard]] Result<bool> patternMatches(std::string_view pattern, std::string_view text);

/// What a text is past among `limits`' length and pattern, or empty.
[[nodiscard]] std::string textFault(std::string_view text, const Limits& limits);
/// What a count of `what` ("element", "member") is past among `least` and
/// `most`, or empty.
[[nodiscard]] std::string countFault(std::size_t count, const std::optional<std::size_t>& least,
                                     const std::optional<std::size_t>& most, std::string_view what);
/// The members of the object whose checked text is `object`, a repeated key
/// as often as it stands.
[[nodiscard]] std::size_t countMembers(std::string_view object);
/// The text of two equal list elements at `first` and `second`.
[[nodiscard]] std::string duplicateFault(std::size_t first, std::size_t second);

/// After a member of type `M` was read without a failure from a value that
/// was not null: refuses it when it is past one of `limits`. `shown` is a
/// number's text as written.
template <class M>
void checkLimits(Decoder& d, const M& member, const Limits& limits, const PathNode* path, TypeNameFn type,
                 std::string_view shown) {
  using V = typename Limited<M>::type;
  const V* value = nullptr;
  if constexpr (std::is_same_v<V, M>) {
    value = &member;
  } else {
    if (!member) return;
    value = &*member;
  }
  std::string fault;
  Kind kind = Kind::number;
  if constexpr (kIsNumber<V>) {
    if constexpr (std::is_floating_point_v<V>) {
      fault = boundFault(static_cast<double>(*value), limits);
    } else if constexpr (std::is_signed_v<V>) {
      fault = boundFault(static_cast<std::int64_t>(*value), limits);
    } else {
      fault = boundFault(static_cast<std::uint64_t>(*value), limits);
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    kind = Kind::string;
    shown = *value;
    fault = textFault(*value, limits);
  } else if constexpr (kIsList<V>) {
    kind = Kind::array;
    shown = {};
    fault = countFault(value->size(), limits.minItems, limits.maxItems, "element");
    if constexpr (std::equality_comparable<typename V::value_type>) {
      if (fault.empty() && limits.uniqueItems) {
        for (std::size_t i = 1; i < value->size() && fault.empty(); ++i) {
          for (std::size_t j = 0; j < i; ++j) {
            if ((*value)[j] == (*value)[i]) {
              fault = duplicateFault(j, i);
              break;
            }
          }
        }
      }
    }
  }
  if (!fault.empty()) d.refuseLimit(kind, path, type, shown, fault);
}

}  // namespace orvale::json::detail
