// Encoding a declared record, list, raw value, text or map: the walk over
// `T::fields` that picks a codec per member type, and the encoder whose
// byte-level work lives in the library. A document is walked twice: once to
// count its exact size, once to write it into a buffer of that size, so a
// large document is never copied by a growing string. Included by writer.h.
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

#include "orvale/error.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/writer.h"

namespace orvale::json::detail {

template <class>
inline constexpr bool kUnsupportedKind = false;

template <bool Write>
struct RawSink;
struct RawCount;
struct RawWrite;

/// Room that a writing encoder needs past the bytes it counted: short pieces
/// are copied as fixed-size blocks.
inline constexpr std::size_t kWriteSlack = 64;

/// Lays out the tokens of a JSON text, compact or by the indented token walk
/// (a pending flag after each opening bracket, so that an empty container
/// stays "{}" or "[]"). Built without a buffer it only counts bytes; built
/// with one it writes them, and the buffer must hold what the count gave.
class Encoder {
 public:
  /// The counting pass.
  explicit Encoder(const WriteOptions& options);
  /// The writing pass into `buffer`, which holds the counted size and
  /// kWriteSlack bytes more.
  Encoder(const WriteOptions& options, char* buffer);

  void open(char bracket);
  void close(char bracket);
  void comma();
  /// A key by the string rules, then the colon.
  void key(std::string_view key);
  /// true, false or null.
  void word(std::string_view word);
  /// A text by the string rules.
  void text(std::string_view text);
  /// A raw value, normalised; null when absent. A value that is not
  /// well-formed is remembered as the failure of the whole write.
  void raw(const RawValue& value);
  /// The final line feed.
  void end();

  /// Bytes counted or written so far.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::optional<Error>& failure() { return failure_; }

 private:
  template <bool Write>
  friend struct RawSink;
  friend struct RawCount;
  friend struct RawWrite;

  template <bool Write>
  void put(const char* bytes, std::size_t count);
  template <bool Write>
  void put(char byte);
  template <bool Write>
  void lineBreak();
  void growLine();
  template <bool Write>
  void beginToken();
  template <bool Write>
  void openToken(char bracket);
  template <bool Write>
  void closeToken(char bracket);
  template <bool Write>
  void commaToken();
  template <bool Write>
  void colonToken();
  template <bool Write>
  void textToken(std::string_view text);
  template <bool Write, class Cursor>
  const char* rawStringToken(Cursor& cursor, const char* p, const char*& context);

  bool indent_;
  std::string_view prefix_;
  std::string_view unit_;
  char* begin_ = nullptr;
  char* out_ = nullptr;
  std::size_t count_ = 0;
  std::size_t depth_ = 0;
  bool pending_ = false;
  std::string line_;  // a line feed, the prefix and the unit repeated: line breaks are cut from it
  std::optional<Error> failure_;
};

/// Asks the system to back a large, untouched output buffer with large
/// pages: first touching millions of small pages costs more than writing.
void adviseLargeBuffer(char* buffer, std::size_t size);

template <class M>
[[nodiscard]] bool isEmptyValue(const M& value) {
  if constexpr (std::is_same_v<M, bool>) {
    return !value;
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<M, std::vector<RawValue>> || std::is_same_v<M, std::string> ||
                       std::is_same_v<M, std::map<std::string, std::string>>) {
    return value.empty();
  } else {
    return false;  // a nested record is never empty
  }
}

template <Record T>
void encodeObject(Encoder& e, const T& record);

template <class M>
void encodeValue(Encoder& e, const M& value) {
  if constexpr (std::is_same_v<M, bool>) {
    e.word(value ? "true" : "false");
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    e.word(!value.has_value() ? "null" : *value ? "true" : "false");
  } else if constexpr (std::is_same_v<M, std::vector<RawValue>>) {
    // A list has no absent state apart from empty: unmarked, it is null.
    if (value.empty()) {
      e.word("null");
      return;
    }
    e.open('[');
    bool first = true;
    for (const RawValue& element : value) {
      if (!first) e.comma();
      first = false;
      e.raw(element);
    }
    e.close(']');
  } else if constexpr (std::is_same_v<M, std::string>) {
    e.text(value);
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    e.open('{');
    bool first = true;
    for (const auto& [key, text] : value) {
      if (!first) e.comma();
      first = false;
      e.key(key);
      e.text(text);
    }
    e.close('}');
  } else if constexpr (Record<M>) {
    encodeObject(e, value);
  } else {
    static_assert(kUnsupportedKind<M>,
                  "a record member must be bool, std::optional<bool>, a record, std::vector<json::RawValue>, "
                  "std::string or std::map<std::string, std::string>");
  }
}

template <class T, class C, class M>
void encodeField(Encoder& e, const T& record, const Field<C, M>& field, bool& first) {
  const M& value = record.*(field.member);
  if ((field.flags & omitWhenEmpty) != 0 && isEmptyValue(value)) return;
  if (!first) e.comma();
  first = false;
  e.key(field.key);
  encodeValue(e, value);
}

/// A record as an object: its written fields in declared order.
template <Record T>
void encodeObject(Encoder& e, const T& record) {
  e.open('{');
  bool first = true;
  std::apply([&](const auto&... field) { (encodeField(e, record, field, first), ...); }, T::fields);
  e.close('}');
}

/// The whole text of `value` with its final line feed: counted, then written
/// into one buffer of exactly that size.
template <class V>
[[nodiscard]] Result<std::string> encodeDocument(const V& value, const WriteOptions& options) {
  Encoder counter(options);
  encodeValue(counter, value);
  counter.end();
  if (auto& failure = counter.failure()) return std::unexpected(std::move(*failure));
  std::string text;
  // The operation returns the length itself: this standard library may hand
  // it a larger size than the one asked for.
  text.resize_and_overwrite(counter.size() + kWriteSlack, [&](char* buffer, std::size_t) {
    adviseLargeBuffer(buffer, counter.size());
    Encoder writer(options, buffer);
    encodeValue(writer, value);
    writer.end();
    return writer.size();
  });
  return text;
}

}  // namespace orvale::json::detail

namespace orvale::json {

template <Record T>
Result<std::string> write(const T& record, const WriteOptions& options) {
  return detail::encodeDocument(record, options);
}

}  // namespace orvale::json
