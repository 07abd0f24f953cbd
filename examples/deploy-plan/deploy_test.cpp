// The planner run in memory with the runtime's test kit: each document goes
// through the same load, rule and save as in the program, and the state file
// text and the log lines come back whole.
#include "deploy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvale/json/reader.h"
#include "orvale/log/core.h"
#include "orvale/log/exported.h"
#include "orvale/sdk/case_folders.h"
#include "orvale/sdk/testing.h"

namespace {

namespace sdk = orvale::sdk;

// Runs that compare a time or a whole log line get this clock. It has no fraction, so a console
// entry ends its time in 09.0000 and a JSON entry in 09Z.
constexpr orvale::log::Instant kTime{1709647629, 0};  // 2024-03-05 14:07:09 UTC

// Both parts are pasted in as raw JSON with nothing between them, so rest must be empty or begin
// with its own comma. The image may be any JSON value: passing null as its text gives
// {"image":null...}.
std::string document(const std::string& image, const std::string& rest) { return R"({"image":)" + image + rest + "}"; }
// The plan and the debug entry show this image as r:t.
const std::string kImage = R"({"repository":"r","tag":"t"})";
// The weights add up to 3 + 1 + 0 = 4, so eu takes 3/4 = 0.75 of the rollout, us 1/4 = 0.25, and
// ap gets no step. The text starts with a comma and leaves the object open, so a test can append
// further members before document() closes it.
const std::string kTargets =
    R"(,"retries":2,"timeout_seconds":12.5,"targets":[{"name":"eu","weight":3},{"name":"us","weight":1},)"
    R"({"name":"ap","weight":0}])";

// The case folders of the program's CTest cases, run in process as well.
const bool kCases = sdk::registerCaseFolders<deploy::State>(CASES_DIR, deploy::kDefaultName, &deploy::plan);

// Covers one full pass from text to text. The old "deploy" is replaced as a whole, the unknown key
// "other" is gone after the save, and labels given as tier, team come back sorted as team, tier.
TEST(DeployPlan, PlansOneStepPerWeightedTargetWithTheCanaryFirst) {
  const std::string doc = document(kImage, kTargets + R"(,"strategy":"canary","canary":{"percent":10,"hold":"90s"})"
                                                      R"(,"labels":{"tier":"web","team":"shop"})"
                                                      R"(,"deploy":{"image":"old"},"other":true)");
  sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, doc, &deploy::plan);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.log, "");  // the plan's size only with debug entries shown
  // Compared byte for byte, indentation and last line feed included. Two retries make 3 attempts,
  // 90s is written back as 1m30s, and only the first step carries canary_percent. The last step
  // has no "wait" member at all, and ap stays in "targets" although it has no step.
  EXPECT_EQ(run.state, R"({
  "image": {
    "repository": "r",
    "tag": "t"
  },
  "retries": 2,
  "timeout_seconds": 12.5,
  "targets": [
    {
      "name": "eu",
      "weight": 3
    },
    {
      "name": "us",
      "weight": 1
    },
    {
      "name": "ap",
      "weight": 0
    }
  ],
  "strategy": "canary",
  "canary": {
    "percent": 10,
    "hold": "1m30s"
  },
  "labels": {
    "team": "shop",
    "tier": "web"
  },
  "deploy": {
    "image": "r:t",
    "steps": [
      {
        "target": "eu",
        "share": 0.75,
        "attempts": 3,
        "timeout_seconds": 12.5,
        "canary_percent": 10,
        "wait": "1m30s"
      },
      {
        "target": "us",
        "share": 0.25,
        "attempts": 3,
        "timeout_seconds": 12.5
      }
    ],
    "labels": {
      "team": "shop",
      "tier": "web"
    }
  }
}
)");
}

// Reads the record and calls the rule directly, without the runtime, so the steps can be inspected
// as values instead of as saved text.
TEST(DeployPlan, EachStepButTheLastWaitsTheStrategysEntry) {
  struct Case {
    const char* name;
    // Appended after kTargets, so it must begin with a comma.
    std::string rest;
    std::vector<std::string> waits;  // each step's "wait", "" for none
  };
  // Both strategies have an entry, so a wrong choice would show. The first case names no strategy
  // and still gets 30s, which makes rolling the default.
  const std::string waits = R"(,"waits":{"canary":"2m","rolling":"30s"})";
  // ap has weight 0, so each document gives two steps and each list has two entries. In the canary
  // case the section's hold of 1h takes the place of the 2m entry on the first step. The second
  // step is also the last, so 2m never appears.
  const Case cases[] = {
      {"rolling", waits, {"30s", ""}},
      {"canary: the first step holds",
       waits + R"(,"strategy":"canary","canary":{"percent":5,"hold":"1h"})",
       {"1h", ""}},
      {"no entry for the strategy", R"(,"waits":{"canary":"2m"})", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so that nothing read or planned for one document carries over
    // into the next.
    deploy::State state;
    // The ASSERT lines leave the whole test at the first failure, not just this case. The loop
    // further down dereferences state.Deploy, which holds a plan only after a load and a rule that
    // both succeeded.
    ASSERT_TRUE(orvale::json::check<deploy::State>(document(kImage, kTargets + c.rest)).empty());
    ASSERT_TRUE(orvale::json::read(document(kImage, kTargets + c.rest), state).has_value());
    ASSERT_EQ(deploy::plan(&state), 0);
    std::vector<std::string> got;
    for (const deploy::State::Step& step : state.Deploy->Steps) {
      // Zero seconds stands for no wait. formatDuration would turn it into "0s", so it is mapped
      // to the empty text the table uses.
      got.push_back(step.Wait.seconds == 0 ? "" : deploy::formatDuration(step.Wait));
    }
    // Comparing whole vectors also checks the number of steps.
    EXPECT_EQ(got, c.waits);
  }
}

// 2024-03-05T14:07:09Z is the kit's clock: not before it plans, a second
// later it does not; an offset is read as such.
TEST(DeployPlan, NothingIsPlannedBeforeTheTimeGiven) {
  struct Case {
    // Placed between quotes in the document unchanged, so it must need no JSON escaping.
    const char* notBefore;
    std::int64_t exitCode;
    std::string log;
  };
  // The limit is inclusive: a time equal to the clock plans. 15:07:09+01:00 is 14:07:09 UTC, the
  // same instant, while 14:07:09-00:01 is 14:08:09 UTC, a minute ahead, and is held back although
  // its clock digits match.
  const Case cases[] = {
      {"2024-03-05T14:07:09Z", 0, ""},
      {"2024-03-05T15:07:09+01:00", 0, ""},
      {"2024-03-05T14:07:08.999Z", 0, ""},
      {"2024-03-05T14:07:10Z", deploy::kNotYet, "not_before: the rollout starts no earlier than this time\n"},
      {"2024-03-05T14:07:09-00:01", deploy::kNotYet, "not_before: the rollout starts no earlier than this time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notBefore);
    sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(
        deploy::kDefaultName, document(kImage, kTargets + R"(,"not_before":")" + c.notBefore + "\""), &deploy::plan,
        {.time = kTime});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.log, c.log);
  }
}

// With debug entries shown, a successful run logs the plan's size. It counts steps, not targets: 2
// here, since ap has no weight.
TEST(DeployPlan, ConsoleLinesWithAFixedClock) {
  sdk::InMemoryRun run =
      sdk::runInMemory<deploy::State>(deploy::kDefaultName, document(kImage, kTargets), &deploy::plan,
                                      {.form = sdk::LogForm::console, .debug = true, .time = kTime});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.log, "2024-03-05 14:07:09.0000 UTC [Deploy Planner] DEBUG: planned 2 steps for r:t\n");
}

// Two stages can refuse. Values past a limit of the record fail the load with exit code 1 and a
// "cannot read" text, before the rule is called. What only the rule can judge, such as the sum of
// the weights, ends with one of its own codes.
TEST(DeployPlan, PlansNothingForAnImpossibleDocument) {
  // Loads and plans as it stands, so each case fails only for what it adds. Some cases append a
  // key that is already here, such as a second "retries"; the later one counts.
  const std::string plain = R"(,"retries":0,"timeout_seconds":1,"targets":[{"name":"eu","weight":1}])";
  struct Case {
    const char* name;
    std::string document;
    std::int64_t exitCode;
    std::string log;
  };
  // Attempts are retries plus one, so the largest 64-bit value is refused for retries but accepted
  // for a weight. In the last case 9223372036854775807 + 1 no longer fits, and the finding names
  // targets[1], the weight at which the sum overflows, not targets[0].
  const Case cases[] = {
      {"no weight anywhere", document(kImage, R"(,"timeout_seconds":1,"targets":[{"name":"eu","weight":0}])"),
       deploy::kNothingToDeploy, "targets: nothing to deploy: no target has a weight\n"},
      {"no targets", document(kImage, R"(,"timeout_seconds":1)"), deploy::kNothingToDeploy,
       "targets: nothing to deploy: no target has a weight\n"},
      {"an empty tag", document(R"({"repository":"r","tag":""})", plain), deploy::kInvalid,
       "image.tag: the image needs a tag\n"},
      {"the canary strategy without its section", document(kImage, plain + R"(,"strategy":"canary")"), deploy::kInvalid,
       "canary: the canary strategy needs a canary section\n"},
      {"a canary percent above 100", document(kImage, plain + R"(,"strategy":"canary","canary":{"percent":101})"), 1,
       "cannot read number 101 into canary.percent of type uint32: must be at most 100\n"},
      {"negative retries", document(kImage, plain + R"(,"retries":-1)"), 1,
       "cannot read number -1 into retries of type int64: must be at least 0\n"},
      {"no timeout", document(kImage, plain + R"(,"timeout_seconds":0)"), 1,
       "cannot read number 0 into timeout_seconds of type float64: must be above 0\n"},
      {"negative weight", document(kImage, plain + R"(,"targets":[{"name":"eu","weight":-2}])"), 1,
       "cannot read number -2 into targets[0].weight of type int64: must be at least 0\n"},
      {"attempts beyond 64 bits", document(kImage, plain + R"(,"retries":9223372036854775807)"), 1,
       "cannot read number 9223372036854775807 into retries of type int64: must be below 9223372036854775807\n"},
      {"an empty list of targets", document(kImage, plain + R"(,"targets":[])"), 1,
       "cannot read array into targets of type array of Target: must hold at least 1 element\n"},
      {"a target name that is no DNS label", document(kImage, plain + R"(,"targets":[{"name":"EU","weight":1}])"), 1,
       "cannot read string EU into targets[0].name of type string: must match ^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$\n"},
      {"every failure of the document, in document order",
       document(kImage, R"(,"timeout_seconds":-1,"targets":[{"name":"-eu","weight":-1}])"), 1,
       "cannot read number -1 into timeout_seconds of type float64: must be above 0\n"
       "cannot read string -eu into targets[0].name of type string: must match ^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$\n"
       "cannot read number -1 into targets[0].weight of type int64: must be at least 0\n"},
      {"weights beyond 64 bits",
       document(kImage, R"(,"timeout_seconds":1,"targets":[{"name":"eu","weight":9223372036854775807},)"
                        R"({"name":"us","weight":1}])"),
       deploy::kInvalid, "targets[1].weight: the weights add up to more than 9223372036854775807\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, c.document, &deploy::plan);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.log, c.log);
    // A text search works for both stages: after a failed load the state is the input document,
    // and none in the table has a "deploy" key.
    EXPECT_EQ(run.state.find("\"deploy\""), std::string::npos) << "no plan is written:\n" << run.state;
  }
  // An earlier plan is withdrawn.
  sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(
      deploy::kDefaultName,
      document(R"({"repository":"r","tag":"t"})", plain + R"(,"targets":[{"name":"eu","weight":0}],"deploy":{})"),
      &deploy::plan);
  EXPECT_EQ(run.exitCode, deploy::kNothingToDeploy);
  // Unlike a failed load, a refusal by the rule still saves the file, and that is how the earlier
  // "deploy" disappears. The repeated "targets" comes back once, with the later weight 0.
  EXPECT_EQ(run.state, R"({
  "image": {
    "repository": "r",
    "tag": "t"
  },
  "retries": 0,
  "timeout_seconds": 1,
  "targets": [
    {
      "name": "eu",
      "weight": 0
    }
  ]
}
)");
}

// A refusal is a finding with its path; the credential it quotes is masked in
// the log and kept in the file.
TEST(DeployPlan, ReportsRefusalsAsFindingsAndMasksTheCredential) {
  // The credential is robot"k3y once unescaped, which has no colon and so is not user:token. The
  // document also lacks targets, yet the run ends with kInvalid, so the credential is judged ahead
  // of the empty target list.
  const std::string doc = R"({"image":{"repository":"r","tag":"t","pull_secret":"robot\"k3y"},"timeout_seconds":1})";
  sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, doc, &deploy::plan,
                                                         {.form = sdk::LogForm::json, .time = kTime});
  EXPECT_EQ(run.exitCode, deploy::kInvalid);
  // The finding says where its value begins in the file: line 1, column 52.
  EXPECT_EQ(run.log,
            R"({"column":52,"level":"error","line":1,"logger":"Deploy Planner",)"
            R"("msg":"not of the form user:token: ***","path":"image.pull_secret","time":"2024-03-05T14:07:09Z"})"
            "\n");
  // The findings handed to the caller are masked as well, not just the log line.
  const std::vector<orvale::log::Finding> findings{
      {orvale::log::Severity::error, "image.pull_secret", "not of the form user:token: ***", 1, 52}};
  EXPECT_EQ(run.findings, findings);
  // The file is rewritten after the refusal, so the quote inside the credential has to be escaped
  // again. "retries" appears with its default 0, while the empty targets and labels are left out.
  EXPECT_EQ(run.state, R"({
  "image": {
    "repository": "r",
    "tag": "t",
    "pull_secret": "robot\"k3y"
  },
  "retries": 0,
  "timeout_seconds": 1
}
)");
}

// The rule's finding names the declared path; its place is found in the file
// as the load selects keys, in another case too.
TEST(DeployPlan, AFindingSaysWhereItsValueIsInTheFile) {
  const std::string doc =
      "{\r\n \"image\": {\"repository\": \"r\", \"tag\": \"t\"}, \"timeout_seconds\": 1,\r\n"
      " \"TARGETS\": [{\"name\": \"eu\", \"weight\": 9223372036854775807},\r\n"
      "   {\"name\": \"us\", \"Weight\": 1}]}";
  sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, doc, &deploy::plan,
                                                         {.form = sdk::LogForm::json, .time = kTime});
  EXPECT_EQ(run.exitCode, deploy::kInvalid);
  // Column 29 is where the value 1 begins, not its key: three spaces, then {"name": "us", up to
  // column 17, a space, "Weight": in columns 19 to 27, and another space.
  EXPECT_EQ(run.log, R"({"column":29,"level":"error","line":4,"logger":"Deploy Planner",)"
                     R"("msg":"the weights add up to more than 9223372036854775807","path":"targets[1].weight",)"
                     R"("time":"2024-03-05T14:07:09Z"})"
                     "\n");
}

TEST(DeployPlan, DocumentsThatDoNotReadLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string document;
    // Expected both as the run's load failure and, with a line feed, as the whole log.
    std::string failure;
  };
  // No value is converted to fit: "2" is not taken as a weight, nor 300 as a duration. A percent
  // of -5 fails on its type, since uint32 cannot hold it, so the text names no limit, unlike 101,
  // which is read first and then found above 100. 2027 is not a leap year, so it has no 29
  // February.
  const Case cases[] = {
      {"retries not whole", document(kImage, R"(,"timeout_seconds":1,"retries":1.5)"),
       "cannot read number 1.5 into retries of type int64"},
      {"weight as a text",
       document(kImage, R"(,"timeout_seconds":1,"targets":[{"name":"eu","weight":1},{"name":"us","weight":"2"}])"),
       "cannot read string into targets[1].weight of type int64"},
      {"canary percent below 0", document(kImage, R"(,"timeout_seconds":1,"canary":{"percent":-5})"),
       "cannot read number -5 into canary.percent of type uint32"},
      {"hold not a duration", document(kImage, R"(,"timeout_seconds":1,"canary":{"hold":"5x"})"),
       "cannot read string 5x into canary.hold of type duration"},
      {"hold as a number", document(kImage, R"(,"timeout_seconds":1,"canary":{"hold":300})"),
       "cannot read number into canary.hold of type duration"},
      {"a label that is not a text", document(kImage, R"(,"timeout_seconds":1,"labels":{"team":"shop","tier":3})"),
       "cannot read number into labels.tier of type string"},
      {"no timeout", document(kImage, ""), "missing required member timeout_seconds of type float64"},
      {"a target without its weight", document(kImage, R"(,"timeout_seconds":1,"targets":[{"name":"eu"}])"),
       "missing required member targets[0].weight of type int64"},
      {"a strategy that is none of the choices", document(kImage, R"(,"timeout_seconds":1,"strategy":"blue-green")"),
       "cannot read string blue-green into strategy of type strategy (one of rolling, canary)"},
      // Null never stands for a record whose members are required, nor for a
      // label: the load would otherwise make them out of nothing.
      {"a null document", "null", "cannot read null into the document of type State"},
      {"a null target", document(kImage, R"(,"timeout_seconds":1,"targets":[null])"),
       "cannot read null into targets[0] of type Target"},
      {"a null image", document("null", R"(,"timeout_seconds":1)"), "cannot read null into image of type object"},
      {"a null label", document(kImage, R"(,"timeout_seconds":1,"labels":{"team":null})"),
       "cannot read null into labels.team of type string"},
      // The waits' keys are the strategies' texts, byte for byte.
      {"a wait for no strategy", document(kImage, R"(,"timeout_seconds":1,"waits":{"rolling":"1m","critcal":"1m"})"),
       "cannot read key critcal into waits of type strategy (one of rolling, canary)"},
      {"a wait in another case", document(kImage, R"(,"timeout_seconds":1,"waits":{"Rolling":"1m"})"),
       "cannot read key Rolling into waits of type strategy (one of rolling, canary)"},
      {"a null wait", document(kImage, R"(,"timeout_seconds":1,"waits":{"rolling":null})"),
       "cannot read null into waits.rolling of type duration"},
      {"a day that does not exist", document(kImage, R"(,"timeout_seconds":1,"not_before":"2027-02-29T00:00:00Z")"),
       "cannot read string 2027-02-29T00:00:00Z into not_before of type optional time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, c.document, &deploy::plan);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.loadFailure, c.failure);
    EXPECT_EQ(run.log, c.failure + "\n");  // the document's one failure
    // The exact input text, not an equivalent document: a save would have indented it.
    EXPECT_EQ(run.state, c.document);
  }
}

// Reading goes on after a failure, so one run reports everything wrong with a document.
TEST(DeployPlan, EveryFailureOfADocumentAtOnce) {
  const std::string doc = R"({"image":{"tag":7},"retries":-1,"targets":[{"name":"eu","weight":"3"},{}],)"
                          R"("strategy":"Canary","canary":{"percent":-5,"hold":"5x"}})";
  sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, doc, &deploy::plan);
  EXPECT_EQ(run.exitCode, 1);
  // Failures follow the document, but a missing member is known only at the end of its object. So
  // image.tag comes before image.repository although the record expects both, and timeout_seconds,
  // missing from the outermost object, comes last. The empty second target adds two entries, one
  // for each required member.
  const std::vector<orvale::json::Failure> expected{
      {"image.tag", "cannot read number into image.tag of type string"},
      {"image.repository", "missing required member image.repository of type string"},
      {"retries", "cannot read number -1 into retries of type int64: must be at least 0"},
      {"targets[0].weight", "cannot read string into targets[0].weight of type int64"},
      {"targets[1].name", "missing required member targets[1].name of type string"},
      {"targets[1].weight", "missing required member targets[1].weight of type int64"},
      {"strategy", "cannot read string Canary into strategy of type strategy (one of rolling, canary)"},
      {"canary.percent", "cannot read number -5 into canary.percent of type uint32"},
      {"canary.hold", "cannot read string 5x into canary.hold of type duration"},
      {"timeout_seconds", "missing required member timeout_seconds of type float64"},
  };
  EXPECT_EQ(run.loadFailures, expected);
  // The single failure is the first of the list.
  EXPECT_EQ(run.loadFailure, expected.front().message);
}

TEST(DeployPlan, ANegativeDurationFailsTheSave) {
  const std::string doc = document(kImage, kTargets + R"(,"strategy":"canary","canary":{"percent":10,"hold":"1m"})");
  // Spoils the plan after the rule has made it and passes on the rule's own code, 0, so the exit
  // code 1 below can come only from the save. It dereferences the plan and its first step
  // unchecked, and therefore needs a document that plans.
  auto planWithBrokenWait = [](deploy::State* state) {
    const std::int64_t code = deploy::plan(state);
    state->Deploy->Steps.front().Wait.seconds = -1;
    return code;
  };
  sdk::InMemoryRun run = sdk::runInMemory<deploy::State>(deploy::kDefaultName, doc, planWithBrokenWait,
                                                         {.form = sdk::LogForm::json, .time = kTime});
  EXPECT_EQ(run.exitCode, 1);
  // The record cannot be written, so the file keeps its text from before the run instead of a
  // partial document.
  EXPECT_EQ(run.state, doc);
  // The place is given by the written names, deploy.steps[0].wait, within the message itself; the
  // entry has no path, line or column of its own.
  EXPECT_EQ(run.log,
            R"({"level":"error","logger":"Deploy Planner","msg":"cannot write deploy.steps[0].wait of type duration: )"
            R"(a duration cannot be negative","time":"2024-03-05T14:07:09Z"})"
            "\n");
}

TEST(Duration, ReadsAndWritesHoursMinutesAndSeconds) {
  struct Case {
    const char* text;
    // Empty when the text must be refused.
    std::optional<std::int64_t> seconds;
    const char* written;  // how the duration is written back
  };
  // Units must go from hours to seconds, each at most once, with a whole number before it and no
  // sign. Parts that are zero are dropped on writing: 1h0m5s is 3605 seconds and comes back as
  // 1h5s. The largest value is 2562047788015215 hours and 1807 seconds, hence 30m7s; one hour more
  // overflows when multiplied, and 1m before the largest number of seconds overflows when added.
  const Case cases[] = {
      {"0s", 0, "0s"},
      {"45s", 45, "45s"},
      {"90s", 90, "1m30s"},
      {"1m30s", 90, "1m30s"},
      {"2h", 7200, "2h"},
      {"1h0m5s", 3605, "1h5s"},
      {"", std::nullopt, ""},
      {"5", std::nullopt, ""},
      {"5x", std::nullopt, ""},
      {"1s1m", std::nullopt, ""},
      {"1m1m", std::nullopt, ""},
      {"-5s", std::nullopt, ""},
      {"1.5s", std::nullopt, ""},
      {"m", std::nullopt, ""},
      {"9223372036854775807s", 9223372036854775807, "2562047788015215h30m7s"},
      {"1m9223372036854775807s", std::nullopt, ""},
      {"9223372036854775807s1", std::nullopt, ""},
      {"2562047788015216h", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<deploy::Duration> d = deploy::parseDuration(c.text);
    // Must hold before either side is dereferenced below.
    ASSERT_EQ(d.has_value(), c.seconds.has_value());
    // Refused texts end here, so their "written" column is never compared.
    if (!d) continue;
    EXPECT_EQ(d->seconds, *c.seconds);
    EXPECT_EQ(deploy::formatDuration(*d), c.written);
  }
}

}  // namespace
