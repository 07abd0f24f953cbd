/*
 * Checks that a mock logger keeps what it logs as a list of strings, one for each write to its
 * buffer, so that a test can compare whole lines by equality. The logger cases fix the time zone
 * and then the clock before they log, since both show in the text. Captured lines stay until
 * clear() is called, and the last case logs from several threads at once.
 */
#include "orvale/log/mock_logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "orvale/log/exported.h"
#include "orvale/log/json_formatter.h"

namespace orvale::log {
namespace {

using testing::kAt;
using testing::ZoneGuard;
using Lines = std::vector<std::string>;

TEST(MockBuffered, EachWriteIsOneElement) {
  mockBuffered buffer;
  struct Case {
    std::string_view bytes;
  };
  // An empty write still becomes an element, and three line feeds in one write do not split it.
  constexpr Case kCases[] = {{""}, {"one\ntwo\nthree\n"}, {"no line feed"}, {"\n"}};
  for (const Case& c : kCases) {
    const Result<std::size_t> n = buffer.write(c.bytes);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, c.bytes.size());
  }
  EXPECT_EQ(buffer.lines(), (Lines{"", "one\ntwo\nthree\n", "no line feed", "\n"}));
  buffer.clear();
  EXPECT_TRUE(buffer.lines().empty());
}

TEST(MockLogger, CapturesConsoleLinesOfItsLevel) {
  const ZoneGuard zone("CET-1");
  MockLogger mock;
  // kAt is 13:07:09 UTC, so one hour east of it the lines read 14:07:09.
  mock.core()->SetClock([] { return kAt; });
  mock.Error(orvale::Error{"the load data should be a pointer value"});
  mock.Debug("filtered");
  mock.WithField("logger", "default").Warnf("%v left", 3);
  EXPECT_EQ(mock.lines(),
            (Lines{"2024-03-05 14:07:09.1234 CET [unknown] ERROR: the load data should be a pointer value\n",
                   "2024-03-05 14:07:09.1234 CET [default] WARNING: 3 left\n"}));
  mock.clear();
  mock.Info("again");
  EXPECT_EQ(mock.lines(), (Lines{"2024-03-05 14:07:09.1234 CET [unknown] INFO: again\n"}));
}

TEST(MockLogger, TakesLevelAndFormatter) {
  const ZoneGuard zone("UTC0");
  MockLogger mock(DebugLevel, std::make_unique<JSONFormatter>());
  mock.core()->SetClock([] { return kAt; });
  mock.Debug("d");
  // Trace lies below the chosen DebugLevel, so this leaves no line.
  mock.Trace("t");
  EXPECT_EQ(mock.lines(), (Lines{R"({"level":"debug","msg":"d","time":"2024-03-05T13:07:09Z"})"
                                 "\n"}));
}

TEST(MockLogger, ConnectedAsTheDefaultLogger) {
  const ZoneGuard zone("CET-1");
  const DefaultLoggerSaver saver;
  MockLogger mock;
  mock.core()->SetClock([] { return kAt; });
  // The free function Error names no logger; it reaches the mock through this entry, whose field
  // gives the [default] in the line.
  setDefaultLogger(std::make_shared<Entry>(mock.WithField("logger", "default")));
  Error(orvale::Error{"the load data should be a pointer value"});
  EXPECT_EQ(mock.lines(),
            (Lines{"2024-03-05 14:07:09.1234 CET [default] ERROR: the load data should be a pointer value\n"}));
}

TEST(MockLogger, ManyThreads) {
  const ZoneGuard zone("UTC0");
  MockLogger mock;
  mock.core()->SetClock([] { return kAt; });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&mock, t] {
      for (int i = 0; i < kPerThread; ++i) mock.Errorf("%v/%v", t, i);
    });
  }
  for (auto& th : threads) th.join();

  Lines expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      expected.push_back("2024-03-05 13:07:09.1234 UTC [unknown] ERROR: " + std::to_string(t) + "/" +
                         std::to_string(i) + "\n");
    }
  }
  Lines got = mock.lines();
  // Threads interleave in no fixed order, so both lists are sorted first; a lost, doubled or torn
  // line among the 4 * 250 = 1000 still makes them differ.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvale::log
