// In-memory capture of log output, for programs that embed the adapter
// runtime and inspect what was logged instead of reading standard output.
//
// Connecting a capture, either way:
//   log::MockLogger mock;                      // level info, console lines
//   log::DefaultLoggerSaver saver;             // restores the previous logger
//   // the capture's core as the default logger:
//   log::setDefaultLogger(std::make_shared<log::Entry>(mock.WithField("logger", "default")));
//   // or the buffer as a hook's stream:
//   log::Init("name", {log::newWriter(log::InfoLevel, log::Form::console, mock.buffer(), false)});
//   ... run ...
//   std::vector<std::string> written = mock.lines();   // one element per write
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/log/core.h"
#include "orvale/output.h"

namespace orvale::log {

/// An output keeping every write as one text, in the order the writes took
/// its lock. Safe to write from several threads.
class mockBuffered final : public Output {
 public:
  /// Appends `bytes` as one element, whatever it holds (no split at line
  /// feeds, an empty write an empty element); gives the full length.
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override;
  /// A copy of the elements, oldest first.
  [[nodiscard]] std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mu;
  std::vector<std::string> lines_;
};

/// A LogCore writing into its own mockBuffered. The logging operations go
/// through the core, by a fresh entry without fields.
class MockLogger final : public Logger {
 public:
  /// A core at `level` with `formatter` (null: console lines without colour)
  /// whose output is the capture buffer.
  explicit MockLogger(Level level = InfoLevel, std::unique_ptr<Formatter> formatter = nullptr);

  [[nodiscard]] bool IsLevelEnabled(Level level) const override;
  [[nodiscard]] Entry WithFields(Fields fields) const override;

  /// The core, for further set-up (level, hooks, clock, exit action).
  [[nodiscard]] const std::shared_ptr<LogCore>& core() const { return core_; }
  /// The capture buffer; the core keeps it alive.
  [[nodiscard]] mockBuffered& buffer() const { return *buffer_; }
  [[nodiscard]] std::vector<std::string> lines() const { return buffer_->lines(); }
  void clear() { buffer_->clear(); }

 protected:
  void logMessage(Level level, std::string message) const override;
  void exitFatal(int code) const override;

 private:
  std::shared_ptr<mockBuffered> buffer_;
  std::shared_ptr<LogCore> core_;
};

}  // namespace orvale::log
