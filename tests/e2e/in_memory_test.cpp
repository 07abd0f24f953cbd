// The test kit's in-memory run against the program's recorded behaviour: each
// case folder under cases/ runs through registerCaseFolders with the
// scan-mode record and rule, and must give the exit code, standard output and
// state file the case expects of the built program. The cases about the
// command line or the file system, which an in-memory run does not touch, are
// skipped, each with its reason; the last test counts them by reason.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "orvale/sdk/case_folders.h"
#include "orvale/sdk/testing.h"
#include "state.h"

namespace sdk = orvale::sdk;

namespace {

const bool kRegistered =
    sdk::registerCaseFolders<kestrune::State>(CASES_DIR, kestrune::kDefaultName, &kestrune::controller);

// The cases left to the program, counted by reason, so that a case dropped
// for a new reason shows.
TEST(InMemoryCases, CountsTheCasesLeftToTheProgram) {
  ASSERT_TRUE(kRegistered);
  std::map<std::string, int> left;
  int run = 0;
  for (const std::string& name : sdk::caseFolderNames(CASES_DIR)) {
    const sdk::CaseOutcome outcome = sdk::runCaseFolder(
        std::string(CASES_DIR) + "/" + name,
        [](std::string_view, const sdk::LogSettings&) { return sdk::InMemoryRun{}; }, true);
    if (outcome.skipped) {
      ++left[*outcome.skipped];
    } else {
      ++run;
    }
  }
  std::string counts;
  for (const auto& [reason, count] : left) counts += std::to_string(count) + " " + reason + "\n";
  std::printf("%d cases run in memory; left to the program:\n%s", run, counts.c_str());
  EXPECT_EQ(run, 29);
  EXPECT_EQ(counts,
            "13 needs the program: it expects standard error\n"
            "7 needs the program: it has no state file\n"
            "1 needs the program: it runs as another user\n");
}

}  // namespace
