/*
 * Writes log messages bare, one write each plus any missing line feed, or hands over to the
 * console or JSON writer.
 */
#include "simple_writer.h"

#include "orvale/log/level.h"
#include "orvale/log/writer.h"

namespace orvale::sdk {

std::vector<log::Level> simpleWriter::Levels() { return {log::AllLevels.begin(), log::AllLevels.end()}; }

Result<> simpleWriter::Fire(log::Entry& entry) {
  // The error is held back until the line feed has been tried.
  auto written = w_->write(entry.Message);
  if (!entry.Message.ends_with('\n')) (void)w_->write("\n");  // a failure here is not reported
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::shared_ptr<log::Hook> newLogHook(bool newLog, bool jsonLog, bool debug, Output& out, bool color) {
  // jsonLog, debug and color have no effect on this hook.
  if (!newLog) return std::make_shared<simpleWriter>(out);
  return log::newWriter(debug ? log::DebugLevel : log::InfoLevel, jsonLog, out, color);
}

}  // namespace orvale::sdk
