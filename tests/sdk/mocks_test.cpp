/*
 * Drives New and Run against a mock adapter holding a prepared load value. Each test installs its
 * mock through a guard, and New then returns that same mock and either fills the caller's record
 * or records a refusal. Run follows New and depends on it: it calls the function on the filled
 * record, or reports exit code 1 without calling it. The checks read the outcome back from the
 * mock, the caller's record and the captured log text.
 */
#include "orvale/sdk/mocks.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/log/formatter.h"

namespace orvale::sdk {
namespace {

using orvale::testing::CapturedLog;

// The flags are optional so that a test can tell "never set" from false.
struct Doc {
  std::optional<bool> pull;
  std::optional<bool> full;
  std::vector<json::RawValue> items;
  static constexpr auto fields =
      std::tuple{json::field("pull", &Doc::pull), json::field("full", &Doc::full), json::field("items", &Doc::items)};
};
struct Other {  // another record: only its type is ever looked at
  bool x = false;
  [[maybe_unused]] static constexpr auto fields = std::tuple{json::field("x", &Other::x)};
};

// Leaves full alone when pull is absent; with pull true, full becomes false. The std::int64_t
// return type matters, since Run refuses a function that returns a plain int.
std::int64_t rule(Doc* d) {
  if (d->pull) d->full = !*d->pull;
  return 0;
}

// full stays unset on purpose: a record that held full = true before New must come back with
// nullopt, which a field-by-field merge would not give.
Doc loaded() {
  Doc d;
  d.pull = true;
  d.items = {json::RawValue(std::string("[1]"))};
  return d;
}

TEST(MockAdapter, RunsTheFunctionOnTheLoadedRecordAndKeepsTheOutcome) {
  CapturedLog log;
  auto mock = std::make_shared<MockAdapterSDK>(loaded());
  MockAdapterGuard installed(mock);
  Doc doc;
  doc.full = true;
  AdapterSDK* sdk = New("name", &doc);
  ASSERT_EQ(sdk, mock.get());
  EXPECT_EQ(doc.pull, std::optional<bool>(true));
  EXPECT_EQ(doc.full, std::nullopt) << "loadData replaces the whole record";
  sdk->Run(&rule);
  EXPECT_EQ(mock->GetExitCode(), 0);
  // The saved data is the caller's own record, not a copy, so what the function changed shows in
  // doc.
  EXPECT_EQ(mock->GetSavedData().get(), &doc);
  EXPECT_EQ(doc.full, std::optional<bool>(false));
  EXPECT_EQ(doc.items, std::vector<json::RawValue>{json::RawValue(std::string("[1]"))});
  EXPECT_EQ(log.text(), "");
}

TEST(MockAdapter, RefusedFunctionIsLoggedAndLeavesTheRecordAsLoaded) {
  CapturedLog log;
  auto mock = std::make_shared<MockAdapterSDK>(loaded());
  MockAdapterGuard installed(mock);
  Doc doc;
  AdapterSDK* sdk = New("name", &doc);
  sdk->Run([](Doc* d) {
    d->full = true;
    return 0;  // an int, not std::int64_t
  });
  EXPECT_EQ(mock->GetExitCode(), 1);
  EXPECT_EQ(mock->GetSavedData().get(), &doc);
  // Still unset although the lambda would set it to true, which proves that the refused function
  // was never called.
  EXPECT_EQ(doc.full, std::nullopt);
  EXPECT_EQ(log.text(),
            "the function recevied by AdapterSDK.Run should return only one int value: \n"
            "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)\n");

  // A second run replaces the outcome of the first.
  sdk->Run([](Doc*) -> std::int64_t { return 5; });
  EXPECT_EQ(mock->GetExitCode(), 5);
}

TEST(MockAdapter, RefusesDocumentsItCannotFillAndItsRunRecordsTheRefusal) {
  // byValue is tested before null when the New call is chosen. The logged text has no newline: it
  // must equal the refusal's message as it is, and the log with one newline added.
  struct Row {
    const char* name;
    std::any loadData;
    bool byValue;
    bool null;
    std::string logged;
  };
  const Row rows[] = {
      {"by value", loaded(), true, false, "the load data should be a pointer value"},
      {"null pointer", loaded(), false, true, "the load data should not be a null pointer"},
      {"absent load data", std::any(), false, false, "the load data should be a value of the document's type"},
      {"load data of another type", Other{}, false, false, "the load data should be a value of the document's type"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CapturedLog log;
    auto mock = std::make_shared<MockAdapterSDK>(r.loadData);
    MockAdapterGuard installed(mock);
    Doc doc;
    doc.full = true;
    // The cast keeps the record type in the call, which a bare nullptr would not carry.
    AdapterSDK* sdk = r.byValue ? New("name", doc)
                      : r.null  ? New("name", static_cast<Doc*>(nullptr))
                                : New("name", &doc);
    ASSERT_EQ(sdk, mock.get()) << "New never gives null";
    EXPECT_EQ(doc.full, std::optional<bool>(true));
    EXPECT_EQ(mock->userData.get(), nullptr);
    EXPECT_EQ(log.text(), r.logged + "\n");
    ASSERT_TRUE(mock->GetRefusal().has_value());
    EXPECT_EQ(mock->GetRefusal()->message, r.logged);

    bool called = false;
    // This lambda has the accepted return type, so the exit code of 1 can come only from New's
    // refusal.
    sdk->Run([&called](Doc*) -> std::int64_t {
      called = true;
      return 0;
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(mock->GetExitCode(), 1);
    EXPECT_EQ(mock->GetSavedData().get(), nullptr);
    EXPECT_EQ(doc.full, std::optional<bool>(true));
    EXPECT_EQ(log.text(), r.logged + "\n") << "the refusal is logged once, by New";
  }
}

TEST(MockAdapter, ALoadThatFitsClearsAnEarlierRefusal) {
  CapturedLog log;
  auto mock = std::make_shared<MockAdapterSDK>(loaded());
  MockAdapterGuard installed(mock);
  Doc doc;
  (void)New("name", doc);
  ASSERT_TRUE(mock->GetRefusal().has_value());
  // The same mock is used again: the fitting load must drop the refusal left by the by-value call,
  // or Run would skip the rule and give 1.
  New("name", &doc)->Run(&rule);
  EXPECT_EQ(mock->GetRefusal(), std::nullopt);
  EXPECT_EQ(mock->GetExitCode(), 0);
  EXPECT_EQ(mock->GetSavedData().get(), &doc);
  EXPECT_EQ(doc.full, std::optional<bool>(false));
}

TEST(MockAdapter, ByValueRefusalGoesThroughTheStartUpConsoleLine) {
  // Without Init the shared logger is the start-up one: console lines on
  // standard output. Here its output is captured through a fresh core.
  log::DefaultLoggerSaver saver;
  auto logger = std::make_shared<log::MockLogger>(log::InfoLevel, std::make_unique<log::ConsoleFormatter>());
  // The field's value is what appears as "[default]" in the expected line.
  log::setDefaultLogger(std::make_shared<log::Entry>(logger->WithField("logger", "default")));
  // A fixed clock makes the line predictable: 1709647629 seconds is 2024-03-05 14:07:09 in UTC,
  // and 123456789 nanoseconds is cut, not rounded, to .1234.
  logger->core()->SetClock([] { return log::Instant{1709647629, 123456789}; });
  ::setenv("TZ", "UTC0", 1);
  auto mock = std::make_shared<MockAdapterSDK>(loaded(), logger);
  MockAdapterGuard installed(mock);
  Doc doc;
  EXPECT_EQ(New("name", doc), mock.get());
  EXPECT_EQ(logger->lines(),
            std::vector<std::string>{
                "2024-03-05 14:07:09.1234 UTC [default] ERROR: the load data should be a pointer value\n"});
  EXPECT_EQ(mock->GetLogger(), logger);
}

}  // namespace
}  // namespace orvale::sdk
