/*
 * Makes the hooks that print entries. A bare hook writes the message alone, while the others run
 * the entry through a formatter and write the line it returns. An error from the formatter or from
 * writing the text goes back to the caller.
 */
#include "orvale/log/writer.h"

#include <utility>

#include "orvale/log/formatter.h"
#include "orvale/log/json_formatter.h"
#include "orvale/log/level.h"
#include "sys/sys.h"

namespace orvale::log {

std::vector<Level> simpleWriter::Levels() { return {AllLevels.begin(), AllLevels.end()}; }

Result<> simpleWriter::Fire(Entry& entry) {
  std::string shown;
  if (entry.Finding) appendShownMessage(shown, entry);
  const std::string& message = entry.Finding ? shown : entry.Message;
  auto written = w_->write(message);
  // Tried even after a failed first write, whose error is returned below.
  if (!message.ends_with('\n')) (void)w_->write("\n");  // a failure here is not reported
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::vector<Level> commonWriter::Levels() {
  std::vector<Level> levels;
  for (Level l : AllLevels) {
    // Keeps level itself and the levels with smaller numbers.
    if (number(l) <= number(level)) levels.push_back(l);
  }
  return levels;
}

Result<> commonWriter::Fire(Entry& entry) {
  Result<std::string> line = formatter->Format(entry);
  if (!line) return std::unexpected(std::move(line.error()));
  // One write per line: concurrent hooks never split a line.
  Result<std::size_t> written = w->write(*line);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::shared_ptr<Hook> newWriter(Level level, Form form, Output& w, bool color) {
  // The bare form uses neither level nor color: its hook asks for all of AllLevels.
  if (form == Form::bare) return std::make_shared<simpleWriter>(w);
  if (form == Form::json) return std::make_shared<commonWriter>(level, std::make_unique<JSONFormatter>(), w);
  return std::make_shared<commonWriter>(level, std::make_unique<ConsoleFormatter>(color), w);
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, Form form) {
  const bool color = sys::isTerminal(1);
  return newWriter(level, form, sys::standardOutput(), color);
}

}  // namespace orvale::log
