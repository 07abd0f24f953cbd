// A raw JSON value: the exact bytes of one value as it stood in the input,
// never interpreted. It shares the input buffer it was read from instead of
// copying it, or, read from a file in pieces, names its place there; it is
// written back normalised.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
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
  /// Such a value holds its place only (no allocation of its own) until its
  /// text is asked for.
  struct InFile {
    explicit InFile() = default;
  };
  RawValue(InFile, std::shared_ptr<const TextPlaces> places, std::size_t offset, std::size_t length)
      : owner_(std::move(places)), offset_(offset), length_(length), checked_(true) {}

  RawValue(const RawValue& other)
      : owner_(other.owner_),
        text_(other.text_),
        offset_(other.offset_),
        length_(other.length_),
        checked_(other.checked_) {
    if (const Loaded* loaded = other.loaded_.load(std::memory_order_acquire)) {
      loaded_.store(new Loaded(*loaded), std::memory_order_relaxed);
    }
  }
  RawValue(RawValue&& other) noexcept
      : owner_(std::move(other.owner_)),
        text_(std::exchange(other.text_, {})),
        offset_(std::exchange(other.offset_, 0)),
        length_(std::exchange(other.length_, 0)),
        loaded_(other.loaded_.exchange(nullptr, std::memory_order_acq_rel)),
        checked_(std::exchange(other.checked_, false)) {}
  RawValue& operator=(const RawValue& other) {
    if (this != &other) {
      RawValue copy(other);
      swap(copy);
    }
    return *this;
  }
  RawValue& operator=(RawValue&& other) noexcept {
    if (this != &other) {
      RawValue moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  ~RawValue() { delete loaded_.load(std::memory_order_acquire); }

  /// The value's bytes; empty when absent. A value still in its file is read
  /// from there on the first call, and kept: empty when the file no longer
  /// holds it (readFailure() says why).
  [[nodiscard]] std::string_view text() const {
    if (length_ == 0) return text_;
    return load().bytes;
  }
  [[nodiscard]] bool absent() const { return length_ == 0 && text_.empty(); }
  /// The bytes come from a text that passed the syntax test.
  [[nodiscard]] bool checked() const { return checked_; }

  /// The value's bytes are in a file (text() may have read them too).
  [[nodiscard]] bool inFile() const { return length_ != 0; }
  /// For a value in a file: the file, and where in it.
  [[nodiscard]] const TextPlaces* places() const {
    return length_ != 0 ? static_cast<const TextPlaces*>(owner_.get()) : nullptr;
  }
  [[nodiscard]] std::size_t offset() const { return offset_; }
  [[nodiscard]] std::size_t length() const { return length_ != 0 ? length_ : text_.size(); }
  /// Why text() of a value in a file came back empty; nothing otherwise.
  [[nodiscard]] std::optional<Error> readFailure() const {
    if (length_ == 0) return std::nullopt;
    return load().failure;
  }

  friend bool operator==(const RawValue& a, const RawValue& b) { return a.text() == b.text(); }

 private:
  // The text of a value in a file, once read (or why it could not be).
  struct Loaded {
    std::string bytes;
    std::optional<Error> failure;
  };

  void swap(RawValue& other) noexcept {
    std::swap(owner_, other.owner_);
    std::swap(text_, other.text_);
    std::swap(offset_, other.offset_);
    std::swap(length_, other.length_);
    Loaded* mine = loaded_.exchange(other.loaded_.load(std::memory_order_acquire), std::memory_order_acq_rel);
    other.loaded_.store(mine, std::memory_order_release);
    std::swap(checked_, other.checked_);
  }

  // Reads the value from its file on the first call: calls from several
  // threads at once may each read it, and the first to finish is kept.
  const Loaded& load() const {
    if (const Loaded* loaded = loaded_.load(std::memory_order_acquire)) return *loaded;
    auto made = std::make_unique<Loaded>();
    readInto(*made);
    Loaded* expected = nullptr;
    if (loaded_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
      return *made.release();
    }
    return *expected;
  }

  void readInto(Loaded& into) const {
    if (Result<> read = readPlace(*places(), offset_, length_, into.bytes); !read) {
      into.bytes.clear();
      into.failure = std::move(read.error());
    }
  }

  std::shared_ptr<const void> owner_;  // a value in a file: its TextPlaces
  std::string_view text_;
  std::size_t offset_ = 0;  // a value in a file: where
  std::size_t length_ = 0;  // a value in a file: how long (never 0); 0 otherwise
  mutable std::atomic<Loaded*> loaded_{nullptr};
  bool checked_ = false;
};

}  // namespace orvale::json
