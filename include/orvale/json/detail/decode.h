// The cursor that decoding moves over a checked JSON text, and the chain of
// keys and positions that names where it stands. The codecs of codec.h step
// it; its byte-level steps live in the library. Included by codec.h.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/options.h"
#include "orvale/json/raw_value.h"

namespace orvale::json {

/// The kind of a JSON value, told by its first byte.
enum class Kind : unsigned char { object, array, string, number, boolean, null };

/// Where a value stands, from the top of the document down, as a chain of
/// stack frames: a field's declared key, a map member's key, or a list
/// element's position. Its text ("targets[1].weight") is built only for a
/// failure.
struct PathNode {
  std::string_view key;
  const PathNode* parent = nullptr;
  std::size_t index = 0;
  bool element = false;  ///< a list element: `index` counts, `key` is unused
  /// Where the value begins in the text being read, when known.
  const char* at = nullptr;
  /// The key as the document spells it (escapes resolved), when it selected
  /// a field declared under another spelling: the pointer takes it.
  std::string_view written = {};
  bool hasWritten = false;
};

/// Appends the name of a member type, as failure texts give it.
using TypeNameFn = void (*)(std::string& out);

/// One failure of a document: where (`path` as failure texts spell it, with
/// the declared keys, "targets[1].weight"; empty for the document itself),
/// the text a load reports for it, and `pointer`, the same place as JSON
/// Schema validators report it: a JSON Pointer (RFC 6901:
/// "/targets/1/weight", "~0" for "~" and "~1" for "/" in a key; empty for
/// the document itself) to the document as written, each key as the
/// document spells it ("/Targets/1/WEIGHT" where the key's case differs from
/// the declared one), where a missing member is the object that lacks it
/// ("/targets/1") and a map key that is none of its choices is the map.
/// `line` and `column` (both from 1; 0 when the failure has no place, as a
/// syntax failure) say where the value at `pointer` begins in the text: a
/// line ends at each line feed (a carriage return before it belongs to that
/// line's end), and the column counts characters of UTF-8 from the line's
/// start, a byte that begins none counting one, a tab one.
struct Failure {
  std::string path;
  std::string message;
  std::string pointer{};
  std::size_t line = 0;
  std::size_t column = 0;
  /// Equal when they name the same place with the same text: the pointer,
  /// line and column follow from the place.
  friend bool operator==(const Failure& a, const Failure& b) { return a.path == b.path && a.message == b.message; }
};

/// Prints a failure whole, each text quoted with its escapes shown, as
/// GoogleTest shows a value that differs (it finds this function by itself):
///   {path: "targets[1].weight", pointer: "/targets/1/weight", line: 4, column: 17, message: "cannot read ..."}
void PrintTo(const Failure& failure, std::ostream* out);

namespace detail {
/// Writes `text` between double quotes, `"` and `\` escaped, line feed,
/// carriage return and tab as \n, \r and \t, other control bytes as \xHH:
/// the form the test printers give every text.
void printQuoted(std::ostream& out, std::string_view text);
}  // namespace detail

/// A place in a text: its line and column as Failure counts them.
struct TextPlace {
  std::size_t line = 0;
  std::size_t column = 0;
};

namespace detail {

/// The text of `path`: keys joined by full stops, list positions in
/// brackets; empty at the top of the document.
[[nodiscard]] std::string pathText(const PathNode* path);
/// The JSON Pointer of `path` (RFC 6901), keys as the document spells them;
/// empty at the top of the document.
[[nodiscard]] std::string pathPointer(const PathNode* path);
/// The line and column of `at` within `text` (see Failure).
[[nodiscard]] TextPlace placeIn(std::string_view text, const char* at);
/// `place` moved on over `bytes`, which end where a character ends.
[[nodiscard]] TextPlace placeAfter(TextPlace place, std::string_view bytes);
/// As locate (reader.h), for a text with holes (TextHoles): the line and
/// column in the file of the value at `path`, counted over the file.
[[nodiscard]] TextPlace locateInFile(std::string_view text, const TextHoles& holes, std::string_view path);

/// A cursor over a text that passed the syntax test. It never looks for
/// errors of syntax, but it never steps outside the text either.
class Decoder {
 public:
  /// With `holes`, the text holds the large values it left in its file as
  /// brackets only (TextHoles), and `ends` indexes the file.
  Decoder(std::string_view text, std::shared_ptr<const void> owner, const ContainerEnds* ends = nullptr,
          const TextHoles* holes = nullptr)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        owner_(std::move(owner)),
        ends_(holes == nullptr ? ends : nullptr),
        fileEnds_(ends),
        holes_(holes != nullptr && !holes->holes.empty() ? holes : nullptr) {}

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
  /// Passes over the value at the cursor and gives its bytes as written.
  [[nodiscard]] std::string_view takeValue() {
    const char* start = p_;
    skipValue();
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  /// At "{": steps in; true when a member follows (the cursor at its key).
  [[nodiscard]] bool enterObject() { return enter('}'); }
  /// After a member's value: true when another member follows (the cursor at
  /// its key), false after the closing brace.
  [[nodiscard]] bool nextMember() { return next(); }
  /// At "[": steps in; true when an element follows (the cursor at it).
  [[nodiscard]] bool enterArray() { return enter(']'); }
  /// After an element: true when another follows (the cursor at it), false
  /// after the closing bracket.
  [[nodiscard]] bool nextElement() { return next(); }
  /// At a member's key: the key with its escapes resolved; the cursor moves
  /// to the member's value. The view lives until the next call.
  [[nodiscard]] std::string_view key();
  /// At true or false: its value.
  [[nodiscard]] bool takeBool();
  /// The value at the cursor as a raw value: a view of the input when an
  /// owner keeps it alive, else a copy.
  [[nodiscard]] RawValue takeRaw();
  /// At a string: its text, escapes resolved, other bytes kept as read.
  void readString(std::string& text);
  /// Remembers a value of kind `found` that the member at `path` of the type
  /// `type` names cannot take, when it is the first: "cannot read KIND into
  /// PATH of type TYPE", with `shown` after KIND when not empty. The cursor
  /// does not move.
  void mismatch(Kind found, const PathNode* path, TypeNameFn type, std::string_view shown = {});
  /// Remembers that the object holding `path` lacks that required member,
  /// when it is the first failure: "missing required member PATH of type
  /// TYPE".
  void missing(const PathNode* path, TypeNameFn type);
  /// Remembers that a key of the map at `path` is none of the texts its keys
  /// may take, when it is the first failure: "cannot read key KEY into PATH
  /// of type TYPE". The cursor does not move.
  void refuseKey(std::string_view key, const PathNode* path, TypeNameFn type);
  /// Remembers that a value of kind `found` at `path` (shown as `shown`,
  /// when not empty) is past a limit of its field, when it is the first
  /// failure: "cannot read KIND SHOWN into PATH of type TYPE: REASON".
  void refuseLimit(Kind found, const PathNode* path, TypeNameFn type, std::string_view shown, std::string_view reason);
  /// How many failures were met so far, remembered or not (only the first
  /// is, unless every one is collected).
  [[nodiscard]] std::size_t failuresMet() const { return met_; }
  /// From now on every failure, not only the first, is added to `every` too.
  void collectInto(std::vector<Failure>* every) { every_ = every; }

  /// Whether `view` lies within the text (not in the cursor's scratch).
  [[nodiscard]] bool holds(std::string_view view) const {
    return view.data() >= begin_ && view.data() + view.size() <= end_;
  }
  /// Where the cursor stands.
  [[nodiscard]] const char* here() const { return p_; }
  /// Keeps each string value (not a key) between `start` and the cursor,
  /// escapes resolved: what a member marked secret held there.
  void keepSecrets(const char* start);
  /// The bytes of the value from `start` (where it began) to the cursor, a
  /// value left in the file read from there.
  [[nodiscard]] std::string_view since(const char* start);
  /// The failure of a read of a value left in the file (which no longer
  /// holds what was read there), once one failed: what was decoded since is
  /// not the document's.
  [[nodiscard]] const std::optional<Error>& sourceFailure() const { return sourceFailure_; }
  /// The texts kept by keepSecrets, each once, in document order.
  [[nodiscard]] const std::vector<std::string>& secrets() const { return secrets_; }

  [[nodiscard]] std::optional<Error>& firstMismatch() { return first_; }

 private:
  bool enter(char close);
  bool next();
  /// Appends " into PATH of type TYPE" ("the document" for no path).
  static void appendPlace(std::string& text, const PathNode* path, TypeNameFn type);
  void remember(const PathNode* path, std::string text, const PathNode* at);
  /// The line and column of the value `at` names (the document's first
  /// value for none).
  TextPlace placeOf(const PathNode* at);
  /// The hole whose brackets are at `p` in the text itself, or nullptr.
  const TextHoles::Hole* holeAt(const char* p) const;
  /// The bytes of `hole`, read from the file once; nullptr when the read
  /// failed (sourceFailure says why).
  const std::shared_ptr<const std::string>* holeText(const TextHoles::Hole& hole);
  void keepSecretsIn(const char* start, const char* end);
  /// After a step: where the cursor reached the end of a value read from
  /// the file, back in the text after its brackets.
  void leaveFinishedHole();
  /// In a window, at the start of a value of the hole itself (a member's
  /// key in an object): the window holds that whole value, and a byte after.
  void holdWholeChild();
  /// In a window, between the hole's own values: the spaces passed, with
  /// the window moved on when they reach its end.
  void skipSpaceInWindow();
  /// Moves the window on: the bytes from the cursor to its front, then as
  /// many more from the file as fit (its size doubled first when the cursor
  /// is at its front already); false once the file gives no more.
  bool slideWindow();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::shared_ptr<const void> owner_;
  const ContainerEnds* ends_;
  // With holes: the index of the file, for the values read from it.
  const ContainerEnds* fileEnds_;
  const TextHoles* holes_;
  // The file offset of begin_ while the cursor is in a value read from the
  // file; where it goes on in the text once that value is done.
  std::size_t base_ = 0;
  // A value of the file that the cursor walks through a buffer sliding
  // along it (reader.cpp).
  struct Window;
  struct InHole {
    const char* begin;
    const char* end;
    const char* resume;
    std::shared_ptr<const void> owner;
    const ContainerEnds* ends;
    std::size_t base;
    std::shared_ptr<Window> window;
  };
  std::vector<InHole> inHoles_;
  // The window the cursor walks now, or nullptr; the value of the hole
  // itself that the window was last made to hold whole, and its end.
  Window* window_ = nullptr;
  const char* heldStart_ = nullptr;
  const char* heldEnd_ = nullptr;
  // The values read from the file, by the offset of their hole in the text.
  std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>> read_;
  std::optional<Error> sourceFailure_;
  std::string scratch_;
  std::optional<Error> first_;
  std::vector<Failure>* every_ = nullptr;
  std::vector<std::string> secrets_;
  std::size_t met_ = 0;
  // The last place computed, from which the next one is counted on.
  const char* placedAt_ = nullptr;
  TextPlace placed_{};
};

/// The field that a document key selects among `keys` (declared order): the
/// byte-exact one, else the first one equal under case folding; -1 for none.
[[nodiscard]] int selectField(const std::string_view* keys, std::size_t count, std::string_view key);

/// The text of a kind mismatch at the top level.
[[nodiscard]] std::string topMismatch(Kind found, std::string_view name);

}  // namespace detail
}  // namespace orvale::json
