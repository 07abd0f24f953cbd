/*
 * Tests the program-wide option set: that it exists at start-up, that savers swap in a fresh set
 * and put the old one back, and that its messages reach descriptor 2. Sets are told apart by
 * address and by the names registered in them.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvale/cliopt/option_set.h"
#include "support/args_saver.h"
#include "sys/sys.h"

namespace orvale::cliopt {
namespace {

// Sends descriptor 2 to a temporary file for the object's lifetime.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char path[] = "/tmp/cliopt_stderr_XXXXXX";
    file_ = ::mkstemp(path);
    ::unlink(path);
    // The old target is duplicated before dup2 replaces it; restore() needs this copy.
    saved_ = ::dup(2);
    ::dup2(file_, 2);
  }
  ~StandardErrorCapture() { restore(); }

  // Puts descriptor 2 back and gives what was written to it meanwhile.
  std::string finish() {
    restore();
    std::string text;
    char buffer[4096];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  void restore() {
    // A saved_ of -1 means already put back, so the destructor does nothing after finish().
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

TEST(CommandLine, ExistsFromStartUpNamedAfterTheInvocation) {
  ASSERT_FALSE(sys::args().empty());
  EXPECT_EQ(commandLine().invocationName(), sys::args().front());
}

TEST(CommandLine, SaverGivesAFreshSetAndPutsTheOldOneBack) {
  OptionSet* const original = &commandLine();
  bool outer = false;
  bool inner = false;
  {
    CommandLineSaver saveOriginal;
    OptionSet* const first = &commandLine();
    EXPECT_NE(first, original);
    ASSERT_TRUE(commandLine().boolVar(&outer, "saver-test", false, "Outer."));
    {
      CommandLineSaver saveFirst;
      EXPECT_NE(&commandLine(), first);
      // Registration is once per set, and this set is new.
      EXPECT_TRUE(commandLine().boolVar(&inner, "saver-test", false, "Inner."));
    }
    EXPECT_EQ(&commandLine(), first);
    // The refusal shows that the outer set came back with its registration, not another empty one.
    EXPECT_EQ(commandLine().boolVar(&inner, "saver-test", false, "Again."), fail("flag redefined: saver-test"));
  }
  EXPECT_EQ(&commandLine(), original);
}

TEST(CommandLine, FreshSetTakesTheCurrentInvocationName) {
  const orvale::testing::ArgsSaver args({"/opt/adapters/renamed", "state.json"});
  CommandLineSaver saver;
  EXPECT_EQ(commandLine().invocationName(), "/opt/adapters/renamed");
  // A set made without arguments gets an empty name. The set put back below keeps its own, so the
  // name is taken when a set is made, not looked up later.
  sys::setArgs({});
  auto replaced = replaceCommandLine();
  EXPECT_EQ(commandLine().invocationName(), "");
  restoreCommandLine(std::move(replaced));
  EXPECT_EQ(commandLine().invocationName(), "/opt/adapters/renamed");
}

TEST(CommandLine, WritesToStandardErrorThroughTheDashWriter) {
  const orvale::testing::ArgsSaver programArgs({"PROGRAM"});
  CommandLineSaver saver;
  bool x = false;
  std::string name;
  ASSERT_TRUE(commandLine().boolVar(&x, "x", false, "One letter."));
  ASSERT_TRUE(commandLine().stringVar(&name, "name", "n", "Name."));
  const std::vector<std::string> args = {"-bogus"};

  StandardErrorCapture capture;
  const auto outcome = commandLine().parse(args);
  const std::string text = capture.finish();

  EXPECT_EQ(outcome, OptionSet::Outcome::failed);
  // Entries are sorted by name, so "name" precedes "x", which was registered first. The message
  // keeps its single hyphen because it does not start with two spaces.
  EXPECT_EQ(text,
            "flag provided but not defined: -bogus\n"
            "Usage of PROGRAM:\n"
            "  --name string\n"
            "    \tName. (default \"n\")\n"
            "  --x\tOne letter.\n");
}

}  // namespace
}  // namespace orvale::cliopt
