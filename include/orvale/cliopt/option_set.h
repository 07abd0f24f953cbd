// The command-line options: a table of boolean and text options bound to
// the caller's variables, the parser of the argument vector, the usage text
// and the process-wide set that the adapter runtime registers its options on.
// The set never ends the process: it reports an outcome and the caller exits.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/error.h"
#include "orvale/output.h"

namespace orvale::cliopt {

/// A table of options with its invocation name and the output that receives
/// error messages and the usage text. Option names are compared byte by
/// byte, case-sensitively.
class OptionSet {
 public:
  enum class Outcome {
    done,    ///< parsing ended normally; remaining() holds what was not read
    help,    ///< "-h" or "-help" (one or two hyphens, any value): usage written
    failed,  ///< an argument was refused: message and usage written
  };

  /// `output` is not owned and must outlive the set (or be replaced first).
  OptionSet(std::string invocationName, Output& output);
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  /// Makes `output` (not owned) the receiver of messages and usage text.
  void setOutput(Output& output);

  /// Registers a boolean option: sets *target to `value`, records "true" or
  /// "false" as its default and binds `name` to `target`. A boolean option
  /// never takes the following argument; "-name" sets it true, "-name=TEXT"
  /// accepts 1 t T TRUE true True 0 f F FALSE false False. `target` must not
  /// be null and must outlive the set. A name already registered fails with
  /// "flag redefined: NAME" and leaves *target and the table as they were.
  [[nodiscard]] Result<> boolVar(bool* target, std::string name, bool value, std::string help);

  /// Registers a text option: sets *target to `value`, records it as the
  /// default and binds `name` to `target`. A text option takes its attached
  /// value ("-name=TEXT") or else the following argument, whatever it looks
  /// like. Same conditions and failure as boolVar().
  [[nodiscard]] Result<> stringVar(std::string* target, std::string name, std::string value, std::string help);

  /// Parses `arguments` (the argument vector without the program name) from
  /// left to right, setting each target as its option is read. Parsing ends
  /// at the first argument that is shorter than two bytes or does not begin
  /// with a hyphen (it stays), or after "--" (which is dropped). On a refused
  /// argument the message and a line feed go out in one write, then the
  /// usage; the outcome is `failed` and the options read before it keep
  /// their new values. The messages:
  ///   "bad flag syntax: ARG"              three hyphens, or "-=..." / "--=..."
  ///   "flag provided but not defined: -NAME"
  ///   "invalid boolean value \"V\" for -NAME: parse error"   (V quoted)
  ///   "flag needs an argument: -NAME"     a text option with nothing after it
  /// An unregistered "h" or "help" writes the usage alone: outcome `help`.
  /// Never ends the process: the caller exits, with 0 for help and 2 for
  /// failed. Failures of the output are ignored.
  [[nodiscard]] Outcome parse(std::span<const std::string> arguments);

  /// Writes "Usage of NAME:\n" in one write, then one entry per option in
  /// byte order of the names, each in one write:
  /// "  -NAME[ string]\n    \tHELP[ (default \"D\")]\n", where the line break
  /// and four spaces are left out when "  -NAME" is at most four bytes, and
  /// the default is shown only when it is not "false" for a boolean option
  /// or the empty text for a text option.
  void printUsage();

  /// The arguments left when the last parse ended, in order.
  [[nodiscard]] std::span<const std::string> remaining() const { return remaining_; }

  [[nodiscard]] const std::string& invocationName() const { return invocationName_; }

 private:
  struct Option {
    std::string help;
    std::string defaultText;
    bool* flag = nullptr;         // set for a boolean option
    std::string* text = nullptr;  // set for a text option
  };

  [[nodiscard]] Result<> add(std::string name, Option option);
  // Parses from arguments[next] on; `next` ends at the first argument not taken.
  [[nodiscard]] Outcome parseFrom(std::span<const std::string> arguments, std::size_t& next);
  [[nodiscard]] Outcome refuse(const std::string& message);
  void writeIgnoringFailure(std::string_view bytes);

  std::string invocationName_;
  Output* output_;
  std::map<std::string, Option, std::less<>> options_;  // byte order of names
  std::vector<std::string> remaining_;
};

/// The process-wide option set. It is built during the start-up of the
/// program, before main: its invocation name is the first element of the
/// argument vector (empty when there is none) and its output an
/// AppendDashWriter over standard error. Lives until the process ends.
[[nodiscard]] OptionSet& commandLine();

/// Puts a fresh process-wide set in place, built by the same rule as at
/// start-up (the argument vector's first element as it stands now, the
/// dash writer over standard error), and hands back the one it replaces.
/// References to the old set stay valid while the returned pointer lives.
[[nodiscard]] std::unique_ptr<OptionSet> replaceCommandLine();

/// Makes `saved` the process-wide set again and drops the one in place
/// (references to it dangle afterwards). A null `saved` puts a fresh set.
void restoreCommandLine(std::unique_ptr<OptionSet> saved);

/// For tests and embedding programs: a fresh process-wide set for the
/// saver's lifetime, so options can be registered again; the previous set
/// comes back when the saver ends.
class CommandLineSaver {
 public:
  CommandLineSaver() : saved_(replaceCommandLine()) {}
  ~CommandLineSaver() { restoreCommandLine(std::move(saved_)); }
  CommandLineSaver(const CommandLineSaver&) = delete;
  CommandLineSaver& operator=(const CommandLineSaver&) = delete;

 private:
  std::unique_ptr<OptionSet> saved_;
};

}  // namespace orvale::cliopt
