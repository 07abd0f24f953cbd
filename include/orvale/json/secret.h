// The values of a record's members marked json::secret, for whoever keeps
// them out of sight: the adapter runtime hands each to the log's masking as
// it loads a document. Nothing is looked at in a record type that holds no
// secret member, to any depth.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/json/fields.h"

namespace orvale::json {
namespace detail {

template <class T>
struct SecretShape {
  using Inner = void;
};
template <class T>
struct SecretShape<std::optional<T>> {
  using Inner = T;
};
template <class T>
struct SecretShape<std::vector<T>> {
  using Inner = T;
};
template <class T, class C>
struct SecretShape<std::map<std::string, T, C>> {
  using Inner = T;
};

/// Whether a member of type `M`, to any depth (a recursive record beyond
/// eight levels is taken to have one), holds a member marked secret.
template <class M, int Depth = 0>
constexpr bool holdsSecret() {
  if constexpr (Depth > 8) {
    return true;
  } else if constexpr (Record<M>) {
    return std::apply(
        [](const auto&... field) {
          return (((field.flags & secret) != 0 ||
                   holdsSecret<std::remove_cvref_t<decltype(std::declval<M&>().*(field.member))>, Depth + 1>()) ||
                  ...);
        },
        M::fields);
  } else if constexpr (!std::is_void_v<typename SecretShape<M>::Inner>) {
    return holdsSecret<typename SecretShape<M>::Inner, Depth + 1>();
  } else {
    return false;
  }
}

/// A secret member's texts.
template <class M, class F>
void eachText(const M& value, F& fn) {
  if constexpr (std::is_same_v<M, std::string>) {
    fn(std::string_view(value));
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    if (value) fn(std::string_view(*value));
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    for (const std::string& text : value) fn(std::string_view(text));
  } else {
    static_assert(std::is_same_v<M, std::map<std::string, std::string, typename M::key_compare>>,
                  "json::secret marks a text, or a list, map or optional value of texts");
    for (const auto& [key, text] : value) fn(std::string_view(text));
  }
}

template <class M, class F>
void eachSecret(const M& value, F& fn);

template <class M, class F, std::size_t... I>
void eachField(const M& record, F& fn, std::index_sequence<I...>) {
  const auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    constexpr auto field = std::get<N>(M::fields);
    if constexpr ((field.flags & secret) != 0) {
      eachText(record.*(field.member), fn);
    } else {
      eachSecret(record.*(field.member), fn);
    }
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
}

template <class M, class F>
void eachSecret(const M& value, F& fn) {
  if constexpr (!holdsSecret<M>()) {
    return;
  } else if constexpr (Record<M>) {
    eachField(value, fn, std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(M::fields)>>>{});
  } else if constexpr (std::is_same_v<M, std::optional<typename SecretShape<M>::Inner>>) {
    if (value) eachSecret(*value, fn);
  } else if constexpr (std::is_same_v<M, std::vector<typename SecretShape<M>::Inner>>) {
    for (const auto& element : value) eachSecret(element, fn);
  } else {
    for (const auto& [key, element] : value) eachSecret(element, fn);
  }
}

}  // namespace detail

/// Calls `fn(std::string_view)` with each non-empty text held by a member of
/// `record` marked json::secret, nested records, lists, maps and optional
/// values included, in declared and then element order.
template <Record T, class F>
void forEachSecret(const T& record, F&& fn) {
  auto nonEmpty = [&fn](std::string_view text) {
    if (!text.empty()) fn(text);
  };
  detail::eachSecret(record, nonEmpty);
}

}  // namespace orvale::json
