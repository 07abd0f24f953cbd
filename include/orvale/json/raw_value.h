// A raw JSON value: the exact bytes of one value as it stood in the input,
// never interpreted. It shares the input buffer it was read from instead of
// copying it, or, read from a file in pieces, names its place there; it is
// written back normalised.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvale/error.h"
#include "orvale/json/pieces.h"

namespace orvale::json {

class RawValue {
 public:
  /// An absent value; written as null.
  RawValue() = default;
  /// Owns a copy of `text`.
  explicit RawValue(std::string text)
      : owner_(std::make_shared<const std::string>(std::move(text))),
        text_(*static_cast<const std::string*>(owner_.get())) {}
  /// Views `text`, which `owner` keeps alive (the reader's input buffer).
  RawValue(std::shared_ptr<const void> owner, std::string_view text) : owner_(std::move(owner)), text_(text) {}

  /// Marks the reader's values: bytes of one value of a text that passed the
  /// syntax test, which the writer then lays out without testing them again.
  struct FromCheckedText {
    explicit FromCheckedText() = default;
  };
  RawValue(FromCheckedText, std::shared_ptr<const void> owner, std::string_view text)
      : owner_(std::move(owner)), text_(text), checked_(true) {}
  RawValue(FromCheckedText, std::string text) : RawValue(std::move(text)) { checked_ = true; }

  /// Marks a value that a load left in its file: the `length` bytes (never
  /// 0) at `offset` of `places`, from a text that passed the syntax test.
  struct InFile {
    explicit InFile() = default;
  };
  RawValue(InFile, std::shared_ptr<const TextPlaces> places, std::size_t offset, std::size_t length)
      : place_(std::make_shared<Place>(std::move(places), offset, length)), checked_(true) {}

  /// The value's bytes; empty when absent. A value still in its file is read
  /// from there on the first call, and kept: empty when the file no longer
  /// holds it (readFailure() says why).
  [[nodiscard]] std::string_view text() const {
    if (!place_) return text_;
    std::call_once(place_->once, [p = place_.get()] { p->load(); });
    return place_->bytes;
  }
  [[nodiscard]] bool absent() const { return place_ ? false : text_.empty(); }
  /// The bytes come from a text that passed the syntax test.
  [[nodiscard]] bool checked() const { return checked_; }

  /// The value's bytes are in a file (text() may have read them too).
  [[nodiscard]] bool inFile() const { return place_ != nullptr; }
  /// For a value in a file: the file, and where in it.
  [[nodiscard]] const TextPlaces* places() const { return place_ ? place_->places.get() : nullptr; }
  [[nodiscard]] std::size_t offset() const { return place_ ? place_->offset : 0; }
  [[nodiscard]] std::size_t length() const { return place_ ? place_->length : text_.size(); }
  /// Why text() of a value in a file came back empty; nothing otherwise.
  [[nodiscard]] std::optional<Error> readFailure() const {
    if (!place_) return std::nullopt;
    (void)text();
    return place_->failure;
  }

  friend bool operator==(const RawValue& a, const RawValue& b) { return a.text() == b.text(); }

 private:
  struct Place {
    Place(std::shared_ptr<const TextPlaces> from, std::size_t at, std::size_t size)
        : places(std::move(from)), offset(at), length(size) {}
    void load() {
      auto source = places->open(offset, length);
      if (!source) {
        failure = std::move(source.error());
        return;
      }
      std::string read(length, '\0');
      std::size_t got = 0;
      while (got < length) {
        auto n = (*source)->read(read.data() + got, length - got);
        if (!n) {
          failure = std::move(n.error());
          return;
        }
        if (*n == 0) break;
        got += *n;
      }
      read.resize(got);
      bytes = std::move(read);
    }
    std::shared_ptr<const TextPlaces> places;
    std::size_t offset;
    std::size_t length;
    std::once_flag once;
    std::string bytes;
    std::optional<Error> failure;
  };

  std::shared_ptr<const void> owner_;
  std::string_view text_;
  std::shared_ptr<Place> place_;
  bool checked_ = false;
};

}  // namespace orvale::json
