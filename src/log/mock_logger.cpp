/*
 * Keeps log lines in memory so that they can be read back. Messages go through a real LogCore
 * whose output is a buffer shared with the MockLogger, and a mutex guards the buffer's lines.
 */
#include "orvale/log/mock_logger.h"

#include <utility>

#include "orvale/log/formatter.h"

namespace orvale::log {

Result<std::size_t> mockBuffered::write(std::string_view bytes) {
  std::lock_guard lock(mu);
  lines_.emplace_back(bytes);
  return bytes.size();
}

std::vector<std::string> mockBuffered::lines() const {
  // The copy is made under the lock, so later writes do not change what the caller holds.
  std::lock_guard lock(mu);
  return lines_;
}

void mockBuffered::clear() {
  std::lock_guard lock(mu);
  lines_.clear();
}

MockLogger::MockLogger(Level level, std::unique_ptr<Formatter> formatter)
    : buffer_(std::make_shared<mockBuffered>()), core_(LogCore::create()) {
  // A null formatter selects console lines without colour.
  if (formatter == nullptr) formatter = std::make_unique<ConsoleFormatter>(false);
  core_->SetFormatter(std::move(formatter));
  core_->SetLevel(level);
  core_->SetOutput(buffer_);
}

bool MockLogger::IsLevelEnabled(Level level) const { return core_->IsLevelEnabled(level); }

Entry MockLogger::WithFields(Fields fields) const { return core_->WithFields(std::move(fields)); }

void MockLogger::logMessage(Level level, std::string message) const {
  core_->dispatch(Entry(core_), level, std::move(message));
}

void MockLogger::exitFatal(int code) const { core_->Exit(code); }

}  // namespace orvale::log
