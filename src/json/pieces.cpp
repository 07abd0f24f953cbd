// Texts read in pieces: the syntax test of a text a PieceSource hands out,
// and the writing of a raw value still in its file. Kept apart from
// reader.cpp and writer.cpp so that the code the compiler makes for the
// whole-text paths there stays as it is.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "bulk_walk_internal.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "raw_write_internal.h"

namespace orvale::json {

Result<PiecesVerdict> checkSyntaxInPieces(PieceSource& source, ContainerEnds& ends, std::size_t piece) {
  return detail::checkSyntaxInPieces(source, ends, piece,
                                     detail::TokensInPieces<detail::SplitMode::plain, false>::kAhead);
}

Result<PiecesVerdict> detail::checkSyntaxInPieces(PieceSource& source, ContainerEnds& ends, std::size_t piece,
                                                  std::size_t ahead) {
  ends.spans.clear();
  TokensInPieces<SplitMode::plain, false> tokens(source, piece, ahead);
  if (!tokens.ready()) return fail("cannot allocate memory");
  EndsInPieces layout(tokens.front(), ends);
  const bool walked = bulkWalkInPieces(layout, tokens);
  if (auto& failure = tokens.failure()) {
    ends.spans.clear();
    return std::unexpected(std::move(*failure));
  }
  if (!walked) {
    ends.spans.clear();
    return PiecesVerdict::unsure;
  }
  std::sort(ends.spans.begin(), ends.spans.end());
  return PiecesVerdict::wellFormed;
}

namespace detail {

void Encoder::rawInFile(const RawValue& value) {
  Result<std::unique_ptr<PieceSource>> source = value.places()->open(value.offset(), value.length());
  if (!source) {
    fail(std::move(source.error()));
    return;
  }
  // A small value (a kept list's element, say) is read whole into a buffer
  // that the next one reuses; a larger one through a buffer about as large
  // as this encoder's.
  if (constexpr std::size_t kWhole = std::size_t{64} << 10; value.length() <= kWhole) {
    inFile_.resize(value.length());
    for (std::size_t got = 0; got < inFile_.size();) {
      Result<std::size_t> n = (*source)->read(inFile_.data() + got, inFile_.size() - got);
      if (!n) {
        fail(std::move(n.error()));
        return;
      }
      if (*n == 0) {
        inFile_.resize(got);
        break;
      }
      got += *n;
    }
    rawChecked(inFile_);
    return;
  }
  TokensInPieces<SplitMode::marks, true> tokens(**source, static_cast<std::size_t>(limit_ - begin_));
  if (!tokens.ready()) {
    fail(Error{"cannot allocate memory"});
    return;
  }
  const std::size_t before = size();
  const std::size_t handOvers = handOvers_;
  char* const out = out_;
  const TokenLayout layout = layout_;
  RawWrite write(*this, tokens.horizon());
  const bool walked = bulkWalkInPieces(write, tokens);
  write.finish();
  if (auto& failure = tokens.failure()) {
    fail(std::move(*failure));
    return;
  }
  if (walked || failure_) return;
  // What the walk in pieces leaves undecided (a token longer than the
  // look-ahead) is written from the whole value, read at once.
  const std::string_view text = value.text();
  if (std::optional<Error> failure = value.readFailure()) {
    fail(std::move(*failure));
    return;
  }
  out_ = out;
  layout_ = layout;
  if (handOvers_ != handOvers) {
    // Part of the value has gone to the output already: those bytes are the
    // first the whole value is written as, so they are written again into
    // an empty buffer and left out of the hand-overs.
    out_ = begin_;
    skip_ = handed_ - before;
  }
  rawChecked(text);
}

}  // namespace detail

}  // namespace orvale::json
