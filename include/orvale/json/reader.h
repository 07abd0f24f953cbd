// The JSON reader: a syntax test over the whole text, then decoding into a
// declared record by the codecs of its members' types (codec.h). Failure
// texts are what a failed load logs, so they are part of the system's
// output. Used by the state file store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/codec.h"
#include "orvale/json/container_ends.h"
#include "orvale/json/fields.h"
#include "orvale/json/options.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/secret.h"

namespace orvale::json {

namespace detail {

/// The secrets a decoding met, added to `secrets`.
inline void addSecrets(const Decoder& d, Secrets& secrets) {
  for (const std::string& value : d.secrets()) secrets.add(value);
}

}  // namespace detail

/// The syntax test alone: success, "unexpected end of JSON input", or
/// "invalid character 'X' CONTEXT".
[[nodiscard]] Result<> checkSyntax(std::string_view text);
/// checkSyntax, noting in `ends` where the text's large containers end for
/// the decoding that follows (emptied when the text fails).
[[nodiscard]] Result<> checkSyntax(std::string_view text, ContainerEnds& ends);

/// Where the bytes of a text arrive while it is tested (a file read on
/// another thread): waitFor(count) returns once the first `count` bytes are
/// there, with how many are, and never fewer than the text's size once no
/// more will come.
class TextArrival {
 public:
  virtual ~TextArrival() = default;
  virtual std::size_t waitFor(std::size_t count) = 0;
};
/// checkSyntax(text, ends) over a text whose bytes are still arriving: no
/// byte is read before `arrival` says it is there.
[[nodiscard]] Result<> checkSyntax(std::string_view text, ContainerEnds& ends, TextArrival& arrival);

/// What the syntax test of a text read in pieces found.
enum class PiecesVerdict : unsigned char { wellFormed, unsure };
/// The syntax test of the text `source` hands out, read through a buffer
/// of a fixed size (about `piece` bytes plus a look-ahead of 64 KiB; nothing
/// grows with the text but `ends`). wellFormed: the text is well-formed, and
/// `ends` holds where its large containers end, as offsets from its first
/// byte, exactly as checkSyntax(text, ends) gives them. unsure: the text
/// may be faulty, or is well-formed in a way the test in pieces leaves to
/// the whole-text test (a number or word running on past the look-ahead,
/// or a text checkSyntax too tests byte by byte, such as one nested deeper
/// than 10000 levels); the caller then runs checkSyntax on the whole text
/// for the exact failure. `ends` is empty after unsure. A failed read gives
/// the source's failure unchanged; no buffer: "cannot allocate memory".
[[nodiscard]] Result<PiecesVerdict> checkSyntaxInPieces(PieceSource& source, ContainerEnds& ends,
                                                        std::size_t piece = std::size_t{1} << 20);

/// Tests `text` and decodes it into `record` (fields it does not mention keep
/// their values). After a syntax failure no field has been touched; after a
/// kind mismatch the record may hold part of the document.
///
/// Kind mismatch: the first one in document order is reported, "cannot read
/// KIND into PATH of type TYPE" (KIND: object, array, string, number, bool;
/// PATH: the declared keys from the top joined by full stops, a list
/// element's position in brackets, a map member's key: `targets[1].weight`;
/// TYPE: the member type's name, see codec.h), or "cannot read number TEXT
/// into PATH of type TYPE" for a number that does not fit, or at the top
/// level "cannot read KIND into the document of type NAME" (NAME: `T::name`
/// when the record declares it, else object). A required member an object
/// lacks: "missing required member PATH of type TYPE", in its place at the
/// object's closing brace; null into a required member that gives null no
/// meaning: "cannot read null into PATH of type TYPE". A text that is none of
/// a choice's: "cannot read string TEXT into PATH of type NAME (one of A,
/// B)". A value past a limit its field declares (fields.h, json::Limits):
/// "cannot read KIND SHOWN into PATH of type TYPE: REASON" ("cannot read
/// number 101 into canary.percent of type uint32: must be at most 100"; a
/// list or map shows no value). A document that is null changes nothing, unless its record declares
/// required members (see detail::refusesNull): "cannot read null into the
/// document of type NAME". A failure text never shows a text the document
/// holds under a member marked secret: "***" stands in its place (Secrets).
template <Record T>
[[nodiscard]] Result<> read(std::string_view text, T& record, const ReadOptions& options = {}) {
  // The whole text is tested before any field is touched.
  if (!options.syntaxChecked) {
    if (auto checked = checkSyntax(text); !checked) return checked;
  }
  detail::Decoder d(text, options.owner, options.ends, options.holes);
  d.skipSpace();
  const Kind found = d.kind();
  if (found == Kind::null && !detail::kRefusesNull<T>) return {};
  if (found != Kind::object) return fail(detail::topMismatch(found, detail::documentName<T>()));
  detail::decodeObject(d, record, nullptr);
  if (d.sourceFailure()) return std::unexpected(*d.sourceFailure());
  std::optional<Error>& first = d.firstMismatch();
  if (!d.secrets().empty()) {
    Secrets local;
    Secrets& secrets = options.secrets != nullptr ? *options.secrets : local;
    detail::addSecrets(d, secrets);
    if (first) secrets.mask(first->message);
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

/// Every failure of `text` as a document of `T`, in document order, each
/// with the text a load would report for it: the syntax failure alone when
/// the text is not JSON; else every kind mismatch, number out of range,
/// missing required member, text that is none of a choice's and value past a
/// declared limit. Empty when a
/// load reads it without a failure; else the first is what the load reports.
/// Each failure's `pointer` is its place as JSON Schema validators name it,
/// its `line` and `column` where that value begins in `text`. A text the document holds under a member marked secret,
/// wherever a failure's path, pointer or message would show it, is "***" (Secrets).
template <Record T>
[[nodiscard]] std::vector<Failure> check(std::string_view text) {
  std::vector<Failure> found;
  if (Result<> checked = checkSyntax(text); !checked) {
    found.push_back(Failure{{}, std::move(checked.error().message)});
    return found;
  }
  detail::Decoder d(text, nullptr);
  d.collectInto(&found);
  d.skipSpace();
  const Kind kind = d.kind();
  if (kind == Kind::null && !detail::kRefusesNull<T>) return found;
  if (kind != Kind::object) {
    const TextPlace place = detail::placeIn(text, d.here());
    found.push_back(Failure{{}, detail::topMismatch(kind, detail::documentName<T>()), {}, place.line, place.column});
    return found;
  }
  T record{};
  detail::decodeObject(d, record, nullptr);
  if (!d.secrets().empty()) {
    Secrets secrets;
    detail::addSecrets(d, secrets);
    for (Failure& failure : found) secrets.mask(failure);
  }
  return found;
}

/// The texts `text` holds under the members of `T` marked secret, as a read
/// finds them (a repeated key's and a refused one's included); none when it
/// is not JSON.
template <Record T>
[[nodiscard]] Secrets secretsOf(std::string_view text) {
  Secrets found;
  T record{};
  (void)read(text, record, ReadOptions{.secrets = &found});
  return found;
}

namespace detail {

/// The steps of a path as failure texts spell it ("image.tag",
/// "targets[1].weight"; empty: the value itself), each node's parent the one
/// before it; keys are views of `path`. False when it does not parse.
[[nodiscard]] bool parsePath(std::string_view path, std::vector<PathNode>& steps);

/// The bytes of the value that `steps` lead to in a checked JSON text, or
/// "no value at PATH" (PATH up to the first step that finds nothing). A
/// repeated key: the last one counts.
[[nodiscard]] Result<std::string_view> valueAt(std::string_view text, const std::vector<PathNode>& steps);

/// The line and column where the value at `path` (as failure texts spell
/// it, keys matched as the load selects fields: as spelled, else under case
/// folding) begins in the checked text `text`; 0 and 0 when there is none.
[[nodiscard]] TextPlace locate(std::string_view text, std::string_view path);

template <class T>
[[nodiscard]] Result<T> readAtChecked(std::string_view text, std::string_view path) {
  std::vector<PathNode> steps;
  if (!parsePath(path, steps)) return fail("invalid path " + std::string(path));
  Result<std::string_view> at = valueAt(text, steps);
  if (!at) return std::unexpected(std::move(at.error()));
  Decoder d(*at, nullptr);
  d.skipSpace();
  T value{};
  readMember(d, value, steps.empty() ? nullptr : &steps.back());
  std::optional<Error>& first = d.firstMismatch();
  if (first && !d.secrets().empty()) {
    Secrets secrets;
    addSecrets(d, secrets);
    secrets.mask(first->message);
  }
  if (first) return std::unexpected(std::move(*first));
  return value;
}

}  // namespace detail

/// The value at `path` inside a raw value, read by the codec of `T` (any kind
/// with a codec, records included): `readAt<std::string>(extra, "image.tag")`.
/// Path syntax as in failure texts: keys joined by full stops, a list
/// position in brackets (`targets[1].weight`); empty: the value itself. Keys
/// match byte for byte. Failures: "no value at PATH" for a step that finds
/// nothing, "invalid path TEXT", or the usual kind and range texts with the
/// full path. An absent raw value reads as null.
template <class T>
[[nodiscard]] Result<T> readAt(const RawValue& value, std::string_view path) {
  if (value.absent()) return detail::readAtChecked<T>("null", path);
  if (Result<> checked = checkSyntax(value.text()); !checked) return std::unexpected(std::move(checked.error()));
  return detail::readAtChecked<T>(value.text(), path);
}

/// As readAt over a raw value, over a document's text (a syntax failure is
/// reported as the load reports it).
template <class T>
[[nodiscard]] Result<T> readAt(std::string_view text, std::string_view path) {
  if (Result<> checked = checkSyntax(text); !checked) return std::unexpected(std::move(checked.error()));
  return detail::readAtChecked<T>(text, path);
}

}  // namespace orvale::json
