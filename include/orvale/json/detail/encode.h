// The encoder that lays out the tokens of written JSON text, compact or
// indented, HTML escaping always on. A document is walked twice: once to
// count its exact size, once to write it into a buffer of that size, so a
// large document is never copied by a growing string. The codecs of codec.h
// drive it; its byte-level work lives in the library. Included by codec.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvale/error.h"
#include "orvale/json/options.h"
#include "orvale/json/raw_value.h"

namespace orvale::json::detail {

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
  /// A number's text as it is.
  void number(std::string_view digits) { word(digits); }
  /// The final line feed.
  void end();
  /// Remembers `failure` as the failure of the whole write when it is the first.
  void fail(Error failure) {
    if (!failure_) failure_ = std::move(failure);
  }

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

}  // namespace orvale::json::detail
