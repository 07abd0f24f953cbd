// The encoder that lays out the tokens of written JSON text, compact or
// indented, HTML escaping always on. It walks a document once, writing into a
// buffer of its own that it hands to an output whenever it is full: a large
// document is never held whole, nor copied by a growing string. The codecs
// of codec.h drive it; its byte-level work lives in the library. Included by
// codec.h.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvale/error.h"
#include "orvale/json/options.h"
#include "orvale/json/raw_value.h"
#include "orvale/output.h"

namespace orvale::json::detail {

struct RawSink;
struct RawWrite;

/// Room that an encoder keeps past the bytes it wrote: short pieces are
/// copied as fixed-size blocks.
inline constexpr std::size_t kWriteSlack = 64;

/// The largest piece an encoder hands its output at once, and the size of
/// its buffer.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;

/// The layout of a JSON text's tokens, compact or indented, written once for
/// the encoder and for the walk of a raw value. Indented, the first token
/// after an opening bracket begins a line one level deeper (unless it is the
/// closing bracket: an empty container stays "{}" or "[]"), a comma ends a
/// line, a closing bracket after elements begins a line one level up, and a
/// colon is followed by a space; a line begins with a line feed, the prefix
/// and the unit once per level. `Bytes` writes them: putByte(char) and
/// lineBreak(depth). The encoder keeps the layout of the whole text; the
/// walk of a raw value works on a copy (held in registers) and hands it back.
struct TokenLayout {
  bool indent = false;
  bool pending = false;  // an opening bracket was the last token
  std::size_t depth = 0;

  /// Before every token but a closing bracket.
  template <class Bytes>
  void beginToken(Bytes& bytes) {
    if (pending) {
      pending = false;
      ++depth;
      bytes.lineBreak(depth);
    }
  }
  template <class Bytes>
  void open(Bytes& bytes, char bracket) {
    beginToken(bytes);
    bytes.putByte(bracket);
    pending = indent;
  }
  template <class Bytes>
  void close(Bytes& bytes, char bracket) {
    if (pending) {
      pending = false;
    } else if (indent) {
      --depth;
      bytes.lineBreak(depth);
    }
    bytes.putByte(bracket);
  }
  template <class Bytes>
  void comma(Bytes& bytes) {
    bytes.putByte(',');
    if (indent) bytes.lineBreak(depth);
  }
  template <class Bytes>
  void colon(Bytes& bytes) {
    bytes.putByte(':');
    if (indent) bytes.putByte(' ');
  }
};

/// Lays out the tokens of a JSON text by its TokenLayout into a buffer of
/// `capacity` bytes that goes to the output in one piece whenever it is
/// nearly full, and at the end. The first failure (the output's or the
/// text's) ends the writing: nothing more goes to the output after it.
class Encoder {
 public:
  Encoder(const WriteOptions& options, Output& output, std::size_t capacity = kPieceSize);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder();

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
  /// A list of raw values in its brackets: open('['), raw() of each with
  /// comma() between, close(']'). Where the process may run on a second
  /// processor, a thread lays out every other run of elements still in
  /// their file while this one lays out the others and writes them in
  /// order.
  void rawList(std::span<const RawValue> values);
  /// A number's text as it is.
  void number(std::string_view digits) { word(digits); }
  /// The final line feed, and what the buffer holds to the output.
  void end();
  /// Remembers `failure` as the failure of the whole write when it is the first.
  void fail(Error failure) {
    if (!failure_) failure_ = std::move(failure);
  }

  /// Bytes written so far, handed over or not.
  [[nodiscard]] std::size_t size() const { return handed_ + static_cast<std::size_t>(out_ - begin_) - skip_; }
  [[nodiscard]] std::optional<Error>& failure() { return failure_; }

 private:
  friend struct RawSink;
  friend struct RawWrite;
  friend struct TokenLayout;

  /// Makes room for a short write: one of at most kWriteSlack bytes, copied
  /// as a block of kWriteSlack bytes at most.
  void room() {
    if (out_ > limit_) [[unlikely]]
      handOver();
  }
  /// Hands the buffer's bytes to the output and starts it afresh.
  void handOver();
  void put(const char* bytes, std::size_t count) {
    if (count <= kWriteSlack) {
      room();
      std::memcpy(out_, bytes, count);
      out_ += count;
    } else {
      putLong(bytes, count);
    }
  }
  void putByte(char byte) {
    room();
    *out_++ = byte;
  }
  void putLong(const char* bytes, std::size_t count);
  /// A line feed, the prefix, and the unit `depth` times.
  void lineBreak(std::size_t depth);
  /// Makes line_ long enough for breaks at `depth` and deeper.
  void growLine(std::size_t depth);
  void textToken(std::string_view text);
  template <class Cursor>
  const char* rawStringToken(Cursor& cursor, const char* p, const char*& context);
  /// Writes a raw value known to be well-formed.
  void rawChecked(std::string_view text);
  /// Writes a raw value that is still in its file, read in pieces.
  void rawInFile(const RawValue& value);
  /// A run of rawList's elements, each but the list's first after a comma;
  /// `bytes` holds the run's text read from its file.
  struct ListRun;
  void rawRun(std::span<const RawValue> values, const ListRun& run, std::string& bytes);

  TokenLayout layout_;
  std::string_view prefix_;
  std::string_view unit_;
  Output* output_;
  std::unique_ptr<char[]> buffer_;
  char* begin_;
  char* out_;
  char* limit_;  // beyond it a short write first hands the buffer over
  std::size_t handed_ = 0;
  std::size_t handOvers_ = 0;
  std::string line_;  // a line feed, the prefix and the unit repeated: line breaks are cut from it
  std::optional<Error> failure_;
  // Bytes written again that had already gone to the output: the next
  // hand-overs leave them out.
  std::size_t skip_ = 0;
  // A small raw value read from its file, whole (reused from value to value).
  std::string inFile_;
};

/// How rawList cuts a list (set by tests; the defaults otherwise): a thread
/// helps from `from` bytes of elements in their file on; a run reads at
/// most `run` bytes of the file at once; the thread gives back to the
/// caller a run whose text would pass `output` bytes.
struct RawListSizes {
  std::size_t from = std::size_t{4} << 20;
  std::size_t run = std::size_t{256} << 10;
  std::size_t output = std::size_t{2} << 20;
};
/// Sets the sizes; gives the ones before.
RawListSizes setRawListSizes(RawListSizes sizes);

}  // namespace orvale::json::detail
