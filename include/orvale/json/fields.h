// Declaring a document record: a plain struct lists its fields once, in a
// `static constexpr auto fields` tuple, and the reader and writer both walk
// that list. Adapter authors use this header to describe their documents.
#pragma once

#include <concepts>
#include <string_view>
#include <tuple>

namespace orvale::json {

/// Field markings.
enum FieldFlags : unsigned {
  none = 0,
  /// Leave the field out of written JSON when its value is empty (an absent
  /// optional boolean, a list without elements, false, an empty text, an
  /// empty map). A nested record is never empty.
  omitWhenEmpty = 1u << 0,
};

/// One declared field: its key in documents, the member, its markings.
template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  unsigned flags;
};

/// `json::field("pull", &PullScan::Pull, json::omitWhenEmpty)`
template <class C, class M>
[[nodiscard]] constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = none) {
  return Field<C, M>{key, member, flags};
}

/// A record is a type that declares its fields.
template <class T>
concept Record = requires {
  T::fields;
};

}  // namespace orvale::json
