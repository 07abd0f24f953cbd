#include "orvale/log/writer.h"

#include "orvale/log/formatter.h"
#include "orvale/log/json_formatter.h"
#include "sys/sys.h"

namespace orvale::log {

std::vector<Level> commonWriter::Levels() {
  std::vector<Level> levels;
  for (Level l : AllLevels) {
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

std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, Output& w, bool color) {
  std::unique_ptr<Formatter> formatter = std::make_unique<ConsoleFormatter>(color);
  if (jsonLog) formatter = std::make_unique<JSONFormatter>();
  return std::make_shared<commonWriter>(level, std::move(formatter), w);
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog) {
  const bool color = sys::isTerminal(1);
  return newWriter(level, jsonLog, sys::standardOutput(), color);
}

}  // namespace orvale::log
