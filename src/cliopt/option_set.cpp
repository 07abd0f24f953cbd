#include "orvale/cliopt/option_set.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "orvale/cliopt/quote.h"

namespace orvale::cliopt {
namespace {

// The twelve texts a boolean option accepts; anything else, the empty text
// included, is refused.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

OptionSet::OptionSet(std::string invocationName, Output& output)
    : invocationName_(std::move(invocationName)), output_(&output) {}

void OptionSet::setOutput(Output& output) { output_ = &output; }

Result<> OptionSet::add(std::string name, Option option) {
  if (options_.contains(name)) return fail("flag redefined: " + name);
  options_.emplace(std::move(name), std::move(option));
  return {};
}

Result<> OptionSet::boolVar(bool* target, std::string name, bool value, std::string help) {
  Option option{std::move(help), value ? "true" : "false", target, nullptr};
  if (auto added = add(std::move(name), std::move(option)); !added) return added;
  *target = value;
  return {};
}

Result<> OptionSet::stringVar(std::string* target, std::string name, std::string value, std::string help) {
  Option option{std::move(help), value, nullptr, target};
  if (auto added = add(std::move(name), std::move(option)); !added) return added;
  *target = std::move(value);
  return {};
}

void OptionSet::writeIgnoringFailure(std::string_view bytes) {
  // Nothing sensible can be done when standard error refuses the text.
  static_cast<void>(output_->write(bytes));
}

OptionSet::Outcome OptionSet::refuse(const std::string& message) {
  writeIgnoringFailure(message + "\n");
  printUsage();
  return Outcome::failed;
}

OptionSet::Outcome OptionSet::parse(std::span<const std::string> arguments) {
  std::size_t next = 0;
  const Outcome outcome = parseFrom(arguments, next);
  // Whatever the outcome, remaining() shows the arguments not taken. Built
  // apart first: `arguments` may be the previous remaining() itself.
  std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  remaining_ = std::move(rest);
  return outcome;
}

OptionSet::Outcome OptionSet::parseFrom(std::span<const std::string> arguments, std::size_t& next) {
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    if (argument.size() < 2 || argument[0] != '-') return Outcome::done;  // it stays
    if (argument == "--") {
      ++next;
      return Outcome::done;
    }
    const std::string_view text = std::string_view(argument).substr(argument[1] == '-' ? 2 : 1);
    if (text.starts_with('-') || text.starts_with('=')) {
      return refuse("bad flag syntax: " + argument);
    }
    ++next;

    // The name ends at the first '=' after its first byte; the rest,
    // further '=' included, is the attached value.
    std::string_view name = text;
    std::optional<std::string_view> value;
    if (const std::size_t equals = text.find('=', 1); equals != std::string_view::npos) {
      name = text.substr(0, equals);
      value = text.substr(equals + 1);
    }

    const auto found = options_.find(name);
    if (found == options_.end()) {
      if (name == "help" || name == "h") {
        printUsage();
        return Outcome::help;
      }
      return refuse("flag provided but not defined: -" + std::string(name));
    }
    const Option& option = found->second;

    if (option.flag != nullptr) {
      // A boolean option never takes the following argument.
      if (!value) {
        *option.flag = true;
        continue;
      }
      const std::optional<bool> parsed = parseBool(*value);
      if (!parsed) {
        std::string message = "invalid boolean value ";
        appendQuoted(message, *value);
        message += " for -";
        message += name;
        message += ": parse error";
        return refuse(message);
      }
      *option.flag = *parsed;
      continue;
    }

    // A text option takes the following argument whatever it looks like.
    if (value) {
      option.text->assign(*value);
    } else if (next < arguments.size()) {
      *option.text = arguments[next++];
    } else {
      return refuse("flag needs an argument: -" + std::string(name));
    }
  }
  return Outcome::done;
}

void OptionSet::printUsage() {
  writeIgnoringFailure("Usage of " + invocationName_ + ":\n");
  for (const auto& [name, option] : options_) {
    // Each entry is one write: the dash writer in front of standard error
    // looks only at the start of a write.
    std::string entry = "  -" + name;
    const bool isText = option.text != nullptr;
    if (isText) entry += " string";
    // A one-letter boolean option keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += option.help;
    if (option.defaultText != (isText ? "" : "false")) {
      entry += " (default ";
      appendQuoted(entry, option.defaultText);
      entry += ')';
    }
    entry += '\n';
    writeIgnoringFailure(entry);
  }
}

}  // namespace orvale::cliopt
