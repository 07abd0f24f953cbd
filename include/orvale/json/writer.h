// The JSON writer: records (by the codecs of their members' types, codec.h),
// lists, raw values, texts and sorted maps become JSON text, compact or
// indented, HTML escaping always on, one final line feed. Used by the state
// file store and the JSON log formatter.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "orvale/error.h"
#include "orvale/json/codec.h"
#include "orvale/json/fields.h"
#include "orvale/json/options.h"
#include "orvale/json/raw_value.h"
#include "orvale/output.h"

namespace orvale::json {

/// Appends `text` as a JSON string by the string rules (quotes, \" \\ \n \r \t,
/// \u00XX, \u003c \u003e \u0026, \u2028 \u2029, \ufffd per invalid byte).
void appendString(std::string& out, std::string_view text);

/// Appends a raw value normalised (whitespace outside strings dropped, <>&
/// and U+2028/U+2029 escaped, all else byte for byte), compact or laid out
/// as `options` say, its first line without the prefix and no line feed
/// after it. An absent value is null. Fails on a value that is not
/// well-formed JSON, with "cannot write raw value: " and the syntax failure
/// of its bytes; `out` is then unchanged.
[[nodiscard]] Result<> appendRaw(std::string& out, const RawValue& value, const WriteOptions& options = {});

namespace detail {

/// `value` as JSON text with its final line feed, handed to `output` in
/// pieces of at most `pieceSize` bytes as they are made. The first failure
/// ends the write; pieces handed over before it stay written.
template <class V>
[[nodiscard]] Result<> encodeTo(Output& output, const V& value, const WriteOptions& options,
                                std::size_t pieceSize = kPieceSize) {
  Encoder e(options, output, pieceSize);
  writeMember(e, value, nullptr);
  e.end();
  if (auto& failure = e.failure()) return std::unexpected(std::move(*failure));
  return {};
}

/// The pieces of a text made whole in memory: they only move from the
/// encoder's buffer into the text, so a smaller buffer does as well and costs
/// less to make for the many short texts (log lines, tests).
inline constexpr std::size_t kTextPieceSize = std::size_t{64} << 10;

/// The whole text of `value` with its final line feed.
template <class V>
[[nodiscard]] Result<std::string> encodeDocument(const V& value, const WriteOptions& options) {
  std::string text;
  StringOutput output(text);
  if (auto done = encodeTo(output, value, options, kTextPieceSize); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return text;
}

}  // namespace detail

/// Writes a record, with one final line feed. Fields are written in declared
/// order by their codecs; one marked omitWhenEmpty is left out when empty,
/// an unmarked one is always written (an absent optional or raw value as
/// null, an empty list as []). The whole text exists before it is returned;
/// a failure (a malformed raw value: the appendRaw failure; a NaN or an
/// infinity: "cannot write PATH of type float64: NaN is not a JSON number",
/// "+Inf ...", "-Inf ...") fails the whole write and no text is given.
template <Record T>
[[nodiscard]] Result<std::string> write(const T& record, const WriteOptions& options = {}) {
  return detail::encodeDocument(record, options);
}

/// Writes a record as write does, handing the text to `output` in pieces of
/// at most 1 MiB as they are made instead of holding it whole. A failure
/// (write's, or the output's) ends the write, and the pieces handed over
/// before it stay written: an output that must not show part of a text
/// (a file) keeps them where nobody sees them until the write succeeded.
template <Record T>
[[nodiscard]] Result<> writeTo(Output& output, const T& record, const WriteOptions& options = {}) {
  return detail::encodeTo(output, record, options);
}

}  // namespace orvale::json
