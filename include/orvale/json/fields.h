// Declaring a document record: a plain struct lists its fields once, in a
// `static constexpr auto fields` tuple, and the reader and writer both walk
// that list. Adapter authors use this header to describe their documents.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/detail/pattern_syntax.h"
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

/// A number a limit compares with: a whole number (of any integer type but
/// bool) or a double, written in the record's JSON Schema as given.
class Bound {
 public:
  // Implicit, so that `.minimum = 0` and `.maximum = 1.5` read as written.
  template <std::integral I>
  requires(!std::same_as<I, bool>) constexpr Bound(I value)
      : kind_(std::is_signed_v<I> ? signedKind : unsignedKind),
        whole_(static_cast<std::int64_t>(value)),
        unsignedWhole_(static_cast<std::uint64_t>(value)) {}
  constexpr Bound(double value) : kind_(floatingKind), floating_(value) {}

  enum Kind : unsigned char { signedKind, unsignedKind, floatingKind };
  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  [[nodiscard]] constexpr std::int64_t whole() const { return whole_; }
  [[nodiscard]] constexpr std::uint64_t unsignedWhole() const { return unsignedWhole_; }
  [[nodiscard]] constexpr double floating() const { return floating_; }

 private:
  Kind kind_;
  std::int64_t whole_ = 0;
  std::uint64_t unsignedWhole_ = 0;
  double floating_ = 0;
};

/// Called where a pattern leaves the accepted syntax, which is not a constant
/// expression: the compiler names this function at the pattern that fails.
/// json::checkPattern says what is wrong.
void patternOutsideTheAcceptedSyntax();

/// A field's pattern: a regular expression in the syntax README's
/// "Patterns" gives, checked when the program is compiled. A value matches
/// when the pattern matches some part of it (anchor with ^ and $ for the
/// whole), by a linear-time engine: no value makes the match slow.
class Pattern {
 public:
  constexpr Pattern() = default;
  // Implicit, so that `.pattern = "^[a-z]+$"` reads as written; a constant
  // std::string_view does too.
  template <std::size_t N>
  consteval Pattern(const char (&text)[N]) : Pattern(std::string_view(text, N - 1)) {}
  consteval Pattern(std::string_view text) : text_(text) {
    if (!detail::patternFault(text_).ok()) patternOutsideTheAcceptedSyntax();
  }
  [[nodiscard]] constexpr std::string_view text() const { return text_; }
  [[nodiscard]] constexpr bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

/// Success when `text` is in the accepted pattern syntax, else "the pattern
/// TEXT leaves the accepted syntax at byte N: REASON".
[[nodiscard]] Result<> checkPattern(std::string_view text);

/// What a field's value may be beyond its kind, each absent by default. A
/// value past one fails the load and the check (see reader.h) and the
/// record's JSON Schema writes the keyword of the same name:
///
///   json::field("percent", &Canary::Percent, json::none, "the share", {.minimum = 0, .maximum = 100})
///
/// Numbers (the integer kinds and double): `minimum` and `maximum` are
/// inclusive, `exclusiveMinimum` and `exclusiveMaximum` not. Texts
/// (std::string): `minLength` and `maxLength` count characters as JSON
/// Schema does (Unicode code points; a byte of no UTF-8 character counts
/// one), `pattern` is matched against the text. Lists: `minItems`,
/// `maxItems`, and `uniqueItems` (no two elements equal by ==). Maps:
/// `minProperties`, `maxProperties`. For an optional value, its value when
/// present. A limit that the member's kind cannot have does not compile.
struct Limits {
  std::optional<Bound> minimum = std::nullopt;
  std::optional<Bound> exclusiveMinimum = std::nullopt;
  std::optional<Bound> maximum = std::nullopt;
  std::optional<Bound> exclusiveMaximum = std::nullopt;
  std::optional<std::size_t> minLength = std::nullopt;
  std::optional<std::size_t> maxLength = std::nullopt;
  Pattern pattern = {};
  std::optional<std::size_t> minItems = std::nullopt;
  std::optional<std::size_t> maxItems = std::nullopt;
  bool uniqueItems = false;
  std::optional<std::size_t> minProperties = std::nullopt;
  std::optional<std::size_t> maxProperties = std::nullopt;

  [[nodiscard]] constexpr bool bounded() const { return minimum || exclusiveMinimum || maximum || exclusiveMaximum; }
  [[nodiscard]] constexpr bool forText() const { return minLength || maxLength || !pattern.empty(); }
  [[nodiscard]] constexpr bool forList() const { return minItems || maxItems || uniqueItems; }
  [[nodiscard]] constexpr bool forMap() const { return minProperties || maxProperties; }
  [[nodiscard]] constexpr bool any() const { return bounded() || forText() || forList() || forMap(); }
};

/// Never defined, and not constexpr: a field whose limits its member's kind
/// cannot have (a length on a number, an item count on a text) calls it
/// while its declaration is evaluated, which stops the build there with this
/// name.
void limitsThatTheMembersKindCannotHave();

namespace detail {

/// The value an optional holds, or the value itself.
template <class M>
struct Limited {
  using type = M;
};
template <class M>
struct Limited<std::optional<M>> {
  using type = M;
};

template <class M>
inline constexpr bool kIsNumber = std::is_arithmetic_v<M> && !std::is_same_v<M, bool>;
template <class M>
inline constexpr bool kIsList = false;
template <class E>
inline constexpr bool kIsList<std::vector<E>> = true;
template <class M>
inline constexpr bool kIsMap = false;
template <class K, class E>
inline constexpr bool kIsMap<std::map<K, E>> = true;

/// Whether a member of type `M` can carry `limits`.
template <class M>
[[nodiscard]] constexpr bool limitsFit(const Limits& limits) {
  using V = typename Limited<M>::type;
  if (limits.bounded() && !kIsNumber<V>) return false;
  if (limits.forText() && !std::is_same_v<V, std::string>) return false;
  if (limits.forList() && !kIsList<V>) return false;
  if (limits.forMap() && !kIsMap<V>) return false;
  return true;
}

}  // namespace detail

/// One declared field: its key in documents, the member, its markings, a
/// one-line description for the record's JSON Schema (may be empty), and
/// its limits.
template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  unsigned flags;
  std::string_view description;
  Limits limits = {};
};

/// `json::field("pull", &PullScan::Pull, json::omitWhenEmpty)`,
/// `json::field("window_minutes", &Judge::Window, json::required, "the window in minutes", {.minimum = 1})`
template <class C, class M>
[[nodiscard]] constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = none,
                                          std::string_view description = {}, Limits limits = {}) {
  if ((flags & secret) != 0 && !detail::kSecretKind<M>) secret_marks_a_text_or_a_list_map_or_optional_value_of_texts();
  if (!detail::limitsFit<M>(limits)) limitsThatTheMembersKindCannotHave();
  return Field<C, M>{key, member, flags, description, limits};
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
