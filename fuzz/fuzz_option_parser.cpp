// Fuzzes the option parser with the adapter runtime's six options. The input
// is an argument vector, its elements separated by NUL bytes: the first is
// the invocation name, the rest are parsed. A small model of the parsing
// rules, written apart from the parser, says what the outcome, the written
// bytes, the six values and the arguments left must be.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "orvale/cliopt/option_set.h"
#include "orvale/cliopt/quote.h"
#include "orvale/output.h"

namespace orvale::fuzz {
namespace {

constexpr std::string_view kDefaultName = "Default Kestrune Scan Mode";

/// Keeps every write apart: the listing relies on one write per entry.
class CaptureOutput final : public Output {
 public:
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> writes;
};

struct Values {
  bool model = false;
  bool debug = false;
  bool newLog = false;
  bool jsonLog = false;
  std::string stage;
  std::string name{kDefaultName};
};

enum class Kind { none, boolean, text };

/// The usage text of the six options as separate writes: the header, then
/// one entry per option in byte order of the names. The default shown for
/// "name" is the one it was registered with, whatever the parse set.
std::vector<std::string> expectedUsage(const std::string& invocationName) {
  return {
      "Usage of " + invocationName + ":\n",
      "  -debug\n    \tSet the logging level to DEBUG.\n",
      "  -json-log\n    \tSet the logs to json structure log.\n",
      "  -model\n    \tPrint the schemas and types to stdout.\n",
      "  -name string\n    \tSet adapter name. (default \"Default Kestrune Scan Mode\")\n",
      "  -new-log\n    \tA temporary option, set the logs to json structure log.\n",
      "  -stage string\n    \tSet the stage of current adapter.\n",
  };
}

Kind kindOf(std::string_view name) {
  if (name == "model" || name == "debug" || name == "new-log" || name == "json-log") return Kind::boolean;
  if (name == "stage" || name == "name") return Kind::text;
  return Kind::none;
}

bool* flagOf(Values& v, std::string_view name) {
  if (name == "model") return &v.model;
  if (name == "debug") return &v.debug;
  if (name == "new-log") return &v.newLog;
  return &v.jsonLog;
}

std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view t : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == t) return false;
  }
  return std::nullopt;
}

struct Expected {
  cliopt::OptionSet::Outcome outcome = cliopt::OptionSet::Outcome::done;
  std::string message;  // without its line feed; set when failed
  Values values;
  std::size_t next = 0;  // the first argument not taken, when done
};

/// The parsing rules, step by step, independent of the parser's code.
Expected model(std::span<const std::string> args) {
  using Outcome = cliopt::OptionSet::Outcome;
  Expected e;
  std::size_t i = 0;
  const auto refuse = [&](std::string message) {
    e.outcome = Outcome::failed;
    e.message = std::move(message);
    return e;
  };
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    const std::string text = a.substr(a[1] == '-' ? 2 : 1);
    if (text[0] == '-' || text[0] == '=') return refuse("bad flag syntax: " + a);
    ++i;
    std::string name = text;
    std::optional<std::string> value;
    for (std::size_t k = 1; k < text.size(); ++k) {
      if (text[k] == '=') {
        name = text.substr(0, k);
        value = text.substr(k + 1);
        break;
      }
    }
    switch (kindOf(name)) {
      case Kind::none:
        if (name == "help" || name == "h") {
          e.outcome = Outcome::help;
          return e;
        }
        return refuse("flag provided but not defined: -" + name);
      case Kind::boolean:
        if (!value) {
          *flagOf(e.values, name) = true;
        } else if (const auto b = parseBool(*value)) {
          *flagOf(e.values, name) = *b;
        } else {
          return refuse("invalid boolean value " + cliopt::quote(*value) + " for -" + name + ": parse error");
        }
        break;
      case Kind::text: {
        std::string& target = name == "stage" ? e.values.stage : e.values.name;
        if (value) {
          target = *value;
        } else if (i < args.size()) {
          target = args[i++];
        } else {
          return refuse("flag needs an argument: -" + name);
        }
        break;
      }
    }
  }
  e.next = i;
  return e;
}

bool sameValues(const Values& a, const Values& b) {
  return a.model == b.model && a.debug == b.debug && a.newLog == b.newLog && a.jsonLog == b.jsonLog &&
         a.stage == b.stage && a.name == b.name;
}

bool oneOfTheFourForms(std::string_view message) {
  for (std::string_view start : {"bad flag syntax: ", "flag provided but not defined: -", "invalid boolean value ",
                                 "flag needs an argument: -"}) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

int optionParser(const std::uint8_t* data, std::size_t size) {
  using Outcome = cliopt::OptionSet::Outcome;
  std::vector<std::string> vector;
  std::string_view rest = asText(data, size);
  for (;;) {
    const std::size_t nul = rest.find('\0');
    vector.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  const std::string invocationName = vector.front();
  const std::span<const std::string> arguments = std::span<const std::string>(vector).subspan(1);

  // Registered as the runtime does, in its order, on a fresh set.
  CaptureOutput output;
  cliopt::OptionSet set(invocationName, output);
  Values got;
  got.name = "unset";  // registration must put the default in place
  ORVALE_FUZZ_CHECK(set.boolVar(&got.model, "model", false, "Print the schemas and types to stdout.").has_value());
  ORVALE_FUZZ_CHECK(set.boolVar(&got.debug, "debug", false, "Set the logging level to DEBUG.").has_value());
  ORVALE_FUZZ_CHECK(
      set.boolVar(&got.newLog, "new-log", false, "A temporary option, set the logs to json structure log.")
          .has_value());
  ORVALE_FUZZ_CHECK(set.boolVar(&got.jsonLog, "json-log", false, "Set the logs to json structure log.").has_value());
  ORVALE_FUZZ_CHECK(set.stringVar(&got.stage, "stage", "", "Set the stage of current adapter.").has_value());
  ORVALE_FUZZ_CHECK(set.stringVar(&got.name, "name", std::string(kDefaultName), "Set adapter name.").has_value());
  ORVALE_FUZZ_CHECK(sameValues(got, Values{}));
  ORVALE_FUZZ_CHECK(output.writes.empty());

  const Outcome outcome = set.parse(arguments);
  const Expected expected = model(arguments);
  const std::vector<std::string> usage = expectedUsage(invocationName);

  ORVALE_FUZZ_CHECK(outcome == expected.outcome);
  ORVALE_FUZZ_CHECK(sameValues(got, expected.values));
  switch (outcome) {
    case Outcome::done: {
      ORVALE_FUZZ_CHECK(output.writes.empty());
      const auto left = set.remaining();
      ORVALE_FUZZ_CHECK(left.size() == arguments.size() - expected.next);
      for (std::size_t k = 0; k < left.size(); ++k) ORVALE_FUZZ_CHECK(left[k] == arguments[expected.next + k]);
      break;
    }
    case Outcome::help:
      ORVALE_FUZZ_CHECK(output.writes == usage);
      break;
    case Outcome::failed: {
      // One write holding the message and its line feed, then the usage.
      ORVALE_FUZZ_CHECK(output.writes.size() == usage.size() + 1);
      const std::string& line = output.writes.front();
      ORVALE_FUZZ_CHECK(line.ends_with('\n'));
      ORVALE_FUZZ_CHECK(oneOfTheFourForms(line));
      ORVALE_FUZZ_CHECK(line == expected.message + "\n");
      ORVALE_FUZZ_CHECK(std::vector<std::string>(output.writes.begin() + 1, output.writes.end()) == usage);
      break;
    }
  }

  // Printing the usage again shows the same text: the defaults shown are
  // the registered ones, not what the parse set.
  output.writes.clear();
  set.printUsage();
  ORVALE_FUZZ_CHECK(output.writes == usage);
  return 0;
}

}  // namespace orvale::fuzz

ORVALE_FUZZ_ENTRY(orvale::fuzz::optionParser)
