// Texts read in pieces: a source that hands a text out front to back through
// a buffer of the caller's, and the places of a file that a load left its
// kept values in. Included by raw_value.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "orvale/error.h"

namespace orvale::json {

/// A text handed out front to back, a piece at a time.
class PieceSource {
 public:
  PieceSource() = default;
  PieceSource(const PieceSource&) = delete;
  PieceSource& operator=(const PieceSource&) = delete;
  virtual ~PieceSource() = default;
  /// Copies the next bytes of the text, at most `size`, to `into`: how many,
  /// 0 once the text is done; or the failure (its text as a load or save
  /// reports it).
  [[nodiscard]] virtual Result<std::size_t> read(char* into, std::size_t size) = 0;
};

/// The file a document was loaded from, as far as its kept values go: they
/// stay there, named by their place, until they are written or read.
class TextPlaces {
 public:
  TextPlaces() = default;
  TextPlaces(const TextPlaces&) = delete;
  TextPlaces& operator=(const TextPlaces&) = delete;
  virtual ~TextPlaces() = default;
  /// The `length` bytes at `offset`, as a source that fails where the file
  /// no longer holds what the load read there. Called from several threads
  /// at once (the writer lays out a kept list on two), each source read by
  /// one.
  [[nodiscard]] virtual Result<std::unique_ptr<PieceSource>> open(std::size_t offset, std::size_t length) const = 0;
};

/// Reads the `length` bytes at `offset` of `places` into `into`, resized to
/// them: the source's failure, or "the file changed since it was read" when
/// it ends short of them.
[[nodiscard]] Result<> readPlace(const TextPlaces& places, std::size_t offset, std::size_t length, std::string& into);

/// The large values a text leaves in its file: the text holds each as its
/// two brackets ("[]" or "{}") where the value stood, and the decoding reads
/// the value from the file only where a member takes more than its place.
struct TextHoles {
  struct Hole {
    std::size_t at = 0;      ///< the offset of its opening bracket in the text
    std::size_t offset = 0;  ///< where the value begins in the file
    std::size_t length = 0;  ///< its bytes in the file
  };
  /// Ordered by `at`.
  std::vector<Hole> holes;
  std::shared_ptr<const TextPlaces> places;
  /// The most bytes of a hole the decoding holds at once, but for one of its
  /// values that is larger: it walks a hole through a window that slides.
  std::size_t window = std::size_t{1} << 20;

  /// The hole whose brackets begin at `at`, or nullptr.
  [[nodiscard]] const Hole* at(std::size_t offset) const;
};

}  // namespace orvale::json
