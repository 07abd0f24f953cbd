// A byte sink: standard output and error, the log capture buffer, a test's
// memory. Loggers, hooks and the option set write through it, so tests can
// read what was written from memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvale/error.h"

namespace orvale {

/// Writes bytes somewhere. One call is one write: callers that must not have
/// their lines split or merged (a log line, a usage entry) hand over a whole
/// unit at once.
class Output {
 public:
  virtual ~Output() = default;
  /// Writes all of `bytes`; gives the count written, or the failure text
  /// (for a descriptor: "write /dev/stdout: broken pipe" and the like).
  [[nodiscard]] virtual Result<std::size_t> write(std::string_view bytes) = 0;
};

/// Appends every write to a text in memory, which it does not own: a whole
/// text made from the pieces an encoder or a save hands over. Never fails.
class StringOutput final : public Output {
 public:
  explicit StringOutput(std::string& text) : text_(&text) {}
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override {
    text_->append(bytes);
    return bytes.size();
  }

 private:
  std::string* text_;
};

}  // namespace orvale
