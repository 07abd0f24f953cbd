// The process-wide option set. It is built while the program starts, before
// main, so that it exists before anything registers options on it; the
// accessor keeps the order of start-up across translation units safe.
#include <memory>
#include <string>
#include <utility>

#include "orvale/cliopt/append_dash_writer.h"
#include "orvale/cliopt/option_set.h"
#include "sys/sys.h"

namespace orvale::cliopt {
namespace {

struct ProcessCommandLine {
  std::unique_ptr<Output> output = appendDashWriter(sys::standardError());
  std::unique_ptr<OptionSet> set;
};

std::unique_ptr<OptionSet> freshSet(Output& output) {
  const auto& args = sys::args();
  return std::make_unique<OptionSet>(args.empty() ? std::string() : args.front(), output);
}

ProcessCommandLine& process() {
  static ProcessCommandLine state = [] {
    ProcessCommandLine made;
    made.set = freshSet(*made.output);
    return made;
  }();
  return state;
}

// Builds the set during start-up; the value itself is not needed.
[[maybe_unused]] const OptionSet& startUpSet = commandLine();

}  // namespace

OptionSet& commandLine() { return *process().set; }

std::unique_ptr<OptionSet> replaceCommandLine() {
  ProcessCommandLine& state = process();
  return std::exchange(state.set, freshSet(*state.output));
}

void restoreCommandLine(std::unique_ptr<OptionSet> saved) {
  ProcessCommandLine& state = process();
  state.set = saved ? std::move(saved) : freshSet(*state.output);
}

}  // namespace orvale::cliopt
