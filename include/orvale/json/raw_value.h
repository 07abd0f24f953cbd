// A raw JSON value: the exact bytes of one value as it stood in the input,
// never interpreted. It shares the input buffer it was read from instead of
// copying it, and is written back normalised.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

  /// The value's bytes; empty when absent.
  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] bool absent() const { return text_.empty(); }
  /// The bytes come from a text that passed the syntax test.
  [[nodiscard]] bool checked() const { return checked_; }

  friend bool operator==(const RawValue& a, const RawValue& b) { return a.text_ == b.text_; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view text_;
  bool checked_ = false;
};

}  // namespace orvale::json
