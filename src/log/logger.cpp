/*
 * Builds two kinds of logger: a startup logger that prints to standard output itself, and the
 * installed default, whose core discards its own output and leaves printing to hooks.
 */
#include "orvale/log/logger.h"

#include <utility>

#include "orvale/log/exported.h"
#include "orvale/log/formatter.h"
#include "sys/sys.h"

namespace orvale::log {

std::shared_ptr<Entry> newStartupLogger() {
  auto core = LogCore::create();
  core->SetOutput(sys::standardOutput());
  core->SetFormatter(std::make_unique<ConsoleFormatter>(sys::isTerminal(1)));
  return std::make_shared<Entry>(Entry(std::move(core)).WithField("logger", "default"));
}

void Init(std::string name, const std::vector<std::shared_ptr<Hook>>& hooks) {
  auto core = LogCore::create();
  core->SetOutput(discardOutput());  // every visible line comes from a hook
  // Lets entries down to debug through; a hook narrows this by its own levels.
  core->SetLevel(DebugLevel);
  for (const auto& hook : hooks) core->AddHook(hook);
  setDefaultLogger(std::make_shared<Entry>(Entry(std::move(core)).WithField("logger", std::move(name))));
}

}  // namespace orvale::log
