// Secrets kept out of the log: a value registered here is replaced by "***"
// in the message and in every field value of each later entry, in every form
// of line, before any escaping. The adapter runtime registers the values of
// document members marked json::secret as it loads them; a rule registers a
// value it found itself (a token read from a raw value) with mask.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/json/secret.h"

namespace orvale::log {

/// Registers `value` for the rest of the process: from now on each of its
/// occurrences in a log entry becomes "***". A value spanning lines is
/// registered whole and each of its non-empty lines on its own (a line ends
/// at a line feed; a carriage return before it is not part of the line), so
/// an entry showing one line of it is masked too. Each is also registered as
/// the %q verb writes it between its quotes (`a\"b` for `a"b`), so a
/// message that quotes the value shows "***", and in the other forms of
/// json::Secrets (as a JSON string and a JSON Pointer spell it). An empty
/// value is not registered; a short one masks each of its occurrences,
/// wherever it stands. Safe from any thread.
void mask(std::string_view value);

/// Replaces each registered value in `text` by "***": at each position the
/// longest registered value found there, left to right. One atomic read and
/// nothing else while nothing is registered. True when `text` changed.
bool applyMasks(std::string& text);
/// applyMasks on each text of a failure (json::Secrets::mask).
void applyMasks(json::Failure& failure);

/// Restores, when it goes out of scope, the values registered at its
/// construction: those registered meanwhile are dropped (tests, the test
/// kit's in-memory run).
class MaskSaver {
 public:
  MaskSaver();
  MaskSaver(const MaskSaver&) = delete;
  MaskSaver& operator=(const MaskSaver&) = delete;
  ~MaskSaver();

 private:
  std::shared_ptr<const json::Secrets> saved_;
};

}  // namespace orvale::log
