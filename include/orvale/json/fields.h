// Declaring a document record: a plain struct lists its fields once, in a
// `static constexpr auto fields` tuple, and the reader and writer both walk
// that list. Adapter authors use this header to describe their documents.
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orvale/json/raw_value.h"

namespace orvale::json {

/// Field markings. Adding one: see the note at the top of codec.h.
enum FieldFlags : unsigned {
  none = 0,
  /// Leave the field out of written JSON when its value is empty: false, 0,
  /// an empty text, an absent optional or raw value, a list without
  /// elements, a map without entries. A nested record is never empty.
  omitWhenEmpty = 1u << 0,
  /// A document (or nested object, list element, map entry) that lacks the
  /// member fails the load: "missing required member PATH of type TYPE",
  /// reported at the closing brace of the object that lacks it. Met with
  /// null, a member of any kind but std::optional fails as "cannot read null
  /// into PATH of type TYPE": required means present with a value. A record
  /// that declares required members is not made out of null either (see
  /// codec.h). Combines with omitWhenEmpty.
  required = 1u << 1,
  /// The member holds a secret: a text, or a list, map or optional value of
  /// texts (on another kind the declaration does not compile). Each text a
  /// document holds there, a repeated key's and a refused one's included,
  /// is masked in the reader's failure texts, and the adapter runtime masks
  /// it in every later log line (see secret.h); the record's JSON Schema
  /// marks the member "writeOnly". Written back to documents unchanged.
  /// Combines with the other markings.
  secret = 1u << 2,
};

namespace detail {

/// The kinds json::secret marks.
template <class M>
inline constexpr bool kSecretKind = false;
template <>
inline constexpr bool kSecretKind<std::string> = true;
template <>
inline constexpr bool kSecretKind<std::optional<std::string>> = true;
template <>
inline constexpr bool kSecretKind<std::vector<std::string>> = true;
template <class C>
inline constexpr bool kSecretKind<std::map<std::string, std::string, C>> = true;

}  // namespace detail

/// Never defined, and not constexpr: a field marked json::secret on a member
/// of another kind calls it while its declaration is evaluated, which stops
/// the build there with this name.
void secret_marks_a_text_or_a_list_map_or_optional_value_of_texts();

/// One declared field: its key in documents, the member, its markings, and a
/// one-line description for the record's JSON Schema (may be empty).
template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  unsigned flags;
  std::string_view description;
};

/// `json::field("pull", &PullScan::Pull, json::omitWhenEmpty)`,
/// `json::field("window_minutes", &Judge::Window, json::required, "the window in minutes")`
template <class C, class M>
[[nodiscard]] constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = none,
                                          std::string_view description = {}) {
  if ((flags & secret) != 0 && !detail::kSecretKind<M>) secret_marks_a_text_or_a_list_map_or_optional_value_of_texts();
  return Field<C, M>{key, member, flags, description};
}

/// A record is a type that declares its fields.
template <class T>
concept Record = requires {
  T::fields;
};

/// The members of an object that select no declared field, each under its
/// key as written (escapes resolved), in document order.
using UndeclaredMembers = std::vector<std::pair<std::string, RawValue>>;

/// A record that keeps the members it does not declare names the member that
/// holds them:
///
///   json::UndeclaredMembers Others;
///   static constexpr auto keepUndeclared = &Deploy::Others;
///
/// They are written back after the declared fields, normalised as raw values
/// are; one whose key a declared field would select is never written. A
/// record without the marking drops them.
template <class T>
concept KeepsUndeclared = Record<T> && requires(T& record) {
  { record.*T::keepUndeclared } -> std::same_as<UndeclaredMembers&>;
};

}  // namespace orvale::json
