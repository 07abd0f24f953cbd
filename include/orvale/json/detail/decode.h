// Decoding a checked JSON text into a declared record: the walk over
// `T::fields` that picks a codec per member type, and the cursor it moves,
// whose byte-level steps live in the library. Included by reader.h.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/reader.h"

namespace orvale::json::detail {

template <class>
inline constexpr bool kUnsupportedMember = false;

/// The declared keys from the top of the document down to the field being
/// decoded, as a chain of stack frames: its text is built only for a mismatch.
struct PathNode {
  std::string_view key;
  const PathNode* parent;
};

/// The kind of a JSON value, told by its first byte.
enum class Kind : unsigned char { object, array, string, number, boolean, null };

/// A cursor over a text that passed the syntax test. It never looks for
/// errors of syntax, but it never steps outside the text either.
class Decoder {
 public:
  Decoder(std::string_view text, const ReadOptions& options)
      : p_(text.data()), end_(text.data() + text.size()), owner_(options.owner) {}

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  /// The kind of the value at the cursor.
  [[nodiscard]] Kind kind() const {
    if (p_ == end_) return Kind::null;
    switch (*p_) {
      case '{':
        return Kind::object;
      case '[':
        return Kind::array;
      case '"':
        return Kind::string;
      case 't':
      case 'f':
        return Kind::boolean;
      case 'n':
        return Kind::null;
      default:
        return Kind::number;
    }
  }

  /// Passes over the value at the cursor, whatever it holds.
  void skipValue();
  /// At "{": steps in; true when a member follows (the cursor at its key).
  [[nodiscard]] bool enterObject();
  /// After a member's value: true when another member follows (the cursor at
  /// its key), false after the closing brace.
  [[nodiscard]] bool nextMember();
  /// At a member's key: the key with its escapes resolved; the cursor moves
  /// to the member's value. The view lives until the next call.
  [[nodiscard]] std::string_view key();
  /// At true or false: its value.
  [[nodiscard]] bool takeBool();
  /// At "[": replaces `list` with the list's elements as raw values.
  void readRawList(std::vector<RawValue>& list);
  /// At a string: its text, escapes resolved.
  void readString(std::string& text);
  /// At "{": its members into `map`; a member that is not a string is a
  /// mismatch of the field at `path`.
  void readStringMap(std::map<std::string, std::string>& map, const PathNode* path);
  /// A value of kind `found` where the field at `path` of type `type` cannot
  /// take it: remembered when it is the first, then passed over.
  void mismatch(Kind found, const PathNode* path, std::string_view type);

  [[nodiscard]] std::optional<Error>& firstMismatch() { return first_; }

 private:
  const char* p_;
  const char* end_;
  std::shared_ptr<const void> owner_;
  std::string scratch_;
  std::optional<Error> first_;
};

/// The field that a document key selects among `keys` (declared order): the
/// byte-exact one, else the first one equal under case folding; -1 for none.
[[nodiscard]] int selectField(const std::string_view* keys, std::size_t count, std::string_view key);

/// The text of a kind mismatch at the top level.
[[nodiscard]] std::string topMismatch(Kind found, std::string_view name);

template <class T>
[[nodiscard]] constexpr std::string_view documentName() {
  if constexpr (requires { std::string_view(T::name); }) {
    return std::string_view(T::name);
  } else {
    return "object";
  }
}

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(T::fields)>;

template <class T, std::size_t... I>
constexpr auto keysOf(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(T::fields).key...};
}

template <class T>
inline constexpr auto kKeys = keysOf<T>(std::make_index_sequence<std::tuple_size_v<FieldsOf<T>>>{});

template <Record T>
void decodeObject(Decoder& d, T& record, const PathNode* path);

/// One member's value into one field, by the field's type and the value's kind.
template <class M>
void decodeValue(Decoder& d, M& member, const PathNode* path) {
  const Kind found = d.kind();
  if constexpr (std::is_same_v<M, bool>) {
    if (found == Kind::boolean) {
      member = d.takeBool();
    } else if (found == Kind::null) {
      d.skipValue();
    } else {
      d.mismatch(found, path, "bool");
    }
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    if (found == Kind::boolean) {
      member = d.takeBool();
    } else if (found == Kind::null) {
      member.reset();
      d.skipValue();
    } else {
      d.mismatch(found, path, "optional bool");
    }
  } else if constexpr (std::is_same_v<M, std::vector<RawValue>>) {
    if (found == Kind::array) {
      d.readRawList(member);
    } else if (found == Kind::null) {
      member.clear();
      d.skipValue();
    } else {
      d.mismatch(found, path, "array of raw values");
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (found == Kind::string) {
      d.readString(member);
    } else if (found == Kind::null) {
      d.skipValue();
    } else {
      d.mismatch(found, path, "string");
    }
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    if (found == Kind::object) {
      d.readStringMap(member, path);
    } else if (found == Kind::null) {
      member.clear();
      d.skipValue();
    } else {
      d.mismatch(found, path, "map of strings");
    }
  } else if constexpr (Record<M>) {
    if (found == Kind::object) {
      decodeObject(d, member, path);
    } else if (found == Kind::null) {
      d.skipValue();
    } else {
      d.mismatch(found, path, "object");
    }
  } else {
    static_assert(kUnsupportedMember<M>,
                  "a record member must be bool, std::optional<bool>, a record, std::vector<json::RawValue>, "
                  "std::string or std::map<std::string, std::string>");
  }
}

template <Record T, std::size_t... I>
void decodeFieldAt(Decoder& d, T& record, int index, const PathNode* path, std::index_sequence<I...>) {
  const auto one = [&](const auto& field) {
    const PathNode node{field.key, path};
    decodeValue(d, record.*(field.member), &node);
  };
  (void)((index == static_cast<int>(I) ? (one(std::get<I>(T::fields)), true) : false) || ...);
}

/// At "{": decodes the object's members into `record`, in document order.
template <Record T>
void decodeObject(Decoder& d, T& record, const PathNode* path) {
  if (!d.enterObject()) return;
  constexpr std::size_t count = std::tuple_size_v<FieldsOf<T>>;
  do {
    const int index = selectField(kKeys<T>.data(), count, d.key());
    if (index < 0) {
      d.skipValue();
    } else {
      decodeFieldAt(d, record, index, path, std::make_index_sequence<count>{});
    }
  } while (d.nextMember());
}

}  // namespace orvale::json::detail

namespace orvale::json {

template <Record T>
Result<> read(std::string_view text, T& record, const ReadOptions& options) {
  // The whole text is tested before any field is touched.
  if (!options.syntaxChecked) {
    if (auto checked = checkSyntax(text); !checked) return checked;
  }
  detail::Decoder d(text, options);
  d.skipSpace();
  const detail::Kind found = d.kind();
  if (found == detail::Kind::null) return {};
  if (found != detail::Kind::object) return fail(detail::topMismatch(found, detail::documentName<T>()));
  detail::decodeObject(d, record, nullptr);
  if (auto& first = d.firstMismatch()) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace orvale::json
