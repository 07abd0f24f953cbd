// Test doubles for the runtime: a quitFn that throws instead of ending the
// process, and a shared logger that writes bare messages into memory for the
// scope of a test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orvale/log/exported.h"
#include "orvale/log/logger.h"
#include "orvale/log/writer.h"
#include "support/recording_output.h"

namespace orvale::testing {

/// What the replaced quitFn throws.
struct Exited {
  std::int64_t code;
};
[[noreturn]] inline void throwExit(std::int64_t code) { throw Exited{code}; }

/// The shared logger logs bare messages into `logged` until the scope ends.
class CapturedLog {
 public:
  CapturedLog() { log::Init("test", {std::make_shared<log::simpleWriter>(out_)}); }
  [[nodiscard]] std::string text() const { return out_.text(); }

 private:
  log::DefaultLoggerSaver saver_;
  RecordingOutput out_;
};

}  // namespace orvale::testing
