// The values of a record's members marked json::secret, for whoever keeps
// them out of sight, and Secrets, the one place where a text is masked: the
// reader masks its failure texts with the secrets of the document it read,
// the log masks each entry with every secret registered in the process.
// Nothing is looked at in a record type that holds no secret member, to any
// depth.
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

#include "orvale/json/detail/decode.h"
#include "orvale/json/fields.h"

namespace orvale::json {

/// Values kept out of sight, and every form in which a text may show one:
/// the value whole and each non-empty line of it (a line ends at a line
/// feed; a carriage return before it is not part of the line), each as it
/// is, as a JSON string spells it between its quotes (\" \\ \u0001,
/// \u2028, \u003c...) and as a JSON Pointer spells it (~0 ~1). mask
/// replaces each form by "***".
class Secrets {
 public:
  /// Appends a further form of `piece` to `out` (the log's %q spelling).
  using FormFn = void (*)(std::string& out, std::string_view piece);

  /// Adds `value` and its forms (and `extra`'s of each piece, when given);
  /// an empty value adds nothing, a value already added nothing more.
  void add(std::string_view value, FormFn extra = nullptr);
  /// Each value added, in order, as given.
  [[nodiscard]] const std::vector<std::string>& values() const { return values_; }
  [[nodiscard]] bool empty() const { return values_.empty(); }
  /// Replaces each form found in `text` by "***": at each position the
  /// longest form found there, left to right. True when `text` changed.
  bool mask(std::string& text) const;
  /// Masks every text of a failure: its place as path and pointer, and its
  /// message.
  void mask(Failure& failure) const;

 private:
  std::vector<std::string> values_;
  std::vector<std::string> forms_;  ///< longest first
};

/// The JSON text `text` with each string, key or value, whose text holds a
/// form of a secret written as "***" (quotes included); the other bytes as
/// they are. A text that is not JSON is masked as any text is.
[[nodiscard]] std::string maskStrings(std::string_view text, const Secrets& secrets);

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
