// The rule run through the in-memory runtime: New takes the document from
// the installed MockAdapterSDK instead of a state file, Run checks and calls
// the rule and returns, and the outcome is read back from the runtime.
#include "gate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvale/sdk/mocks.h"
#include "orvale/sdk/sdk.h"
#include "orvale/sdk/testing.h"

namespace {

namespace sdk = orvale::sdk;

struct Case {
  const char* name;
  std::optional<bool> passed;  // tests.passed as loaded
  bool release;                // release as loaded
  std::int64_t exitCode;
  const char* saved;  // the record after the run, as written JSON
};

constexpr Case kCases[] = {
    {"tests passed", true, false, 0, "{\"tests\":{\"passed\":true},\"release\":true}\n"},
    {"tests failed: an earlier release is withdrawn", false, true, gate::kHeld,
     "{\"tests\":{\"passed\":false},\"release\":false}\n"},
    {"no verdict yet", std::nullopt, true, gate::kHeld, "{\"tests\":{},\"release\":false}\n"},
};

TEST(ReleaseGate, ReleasesOnlyAfterPassingTests) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gate::State loaded;
    loaded.Tests.Passed = c.passed;
    loaded.Release = c.release;
    auto mock = std::make_shared<sdk::MockAdapterSDK>(loaded);
    sdk::MockAdapterGuard installed(mock);

    // What main does; the arguments of this test program are never parsed.
    gate::State state;
    sdk::AdapterSDK* adapter = sdk::New(gate::kDefaultName, &state);
    ASSERT_EQ(adapter, mock.get());
    adapter->Run(&gate::decide);

    // A refused rule would give 1 and leave the record as loaded.
    EXPECT_EQ(mock->GetExitCode(), c.exitCode);
    const sdk::DocumentRef& saved = mock->GetSavedData();
    ASSERT_EQ(saved.get(), &state);
    orvale::Result<std::string> text = saved.encode({});
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text, c.saved);
  }
}

// Null anywhere in the document holds the release: the gate's record has no
// required member, so null changes nothing, and nothing is "passed" until
// the test stage writes true.
TEST(ReleaseGate, NullNeverReleases) {
  struct Row {
    const char* name;
    const char* document;
  };
  constexpr Row kRows[] = {
      {"a null document", "null"},
      {"null tests", R"({"tests":null,"release":true})"},
      {"a null verdict", R"({"tests":{"passed":null},"release":true})"},
      {"a null release", R"({"tests":{"passed":false},"release":null})"},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const sdk::InMemoryRun run = sdk::runInMemory<gate::State>(gate::kDefaultName, r.document, &gate::decide);
    EXPECT_EQ(run.exitCode, gate::kHeld);
    EXPECT_EQ(run.loadFailure, std::nullopt);
    EXPECT_NE(run.state.find("\"release\": false"), std::string::npos) << run.state;
  }
}

}  // namespace
