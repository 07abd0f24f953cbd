/*
 * Checks the process-wide default logger: its start-up configuration, its replacement by Init, and
 * the path of a message through the core to hooks or a writer. Messages pass two filters, the
 * core's level and then the levels each hook asks for. Tests that call Init hold a
 * DefaultLoggerSaver, because the default logger is shared by the whole process and a leftover one
 * would change the results of later tests.
 */
#include "orvale/log/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_test_support.h"
#include "orvale/log/exported.h"
#include "orvale/log/mock_logger.h"
#include "orvale/log/writer.h"
#include "sys/sys.h"

namespace orvale::log {
namespace {

using testing::allLevels;
using testing::kAt;
using testing::RecordingHook;
using testing::ZoneGuard;
using Lines = std::vector<std::string>;

// Sends from most to least severe; the expected lists below rely on this order.
void logOneOfEach(const Logger& logger) {
  logger.Error("e");
  logger.Warn("w");
  logger.Info("i");
  logger.Debug("d");
  logger.Trace("t");
}

TEST(StartupLogger, ConsoleLinesNamedDefaultAtInfo) {
  // The default logger of this process, before any Init.
  EXPECT_EQ(defaultLogger().Data, (Fields{{"logger", "default"}}));
  // These checks hold only while no Init is in effect, so they depend on other tests restoring the
  // default logger.
  EXPECT_EQ(defaultLogger().Logger->GetLevel(), InfoLevel);
  EXPECT_TRUE(defaultLogger().Logger->Hooks().empty());

  // A fresh one of the same configuration, its output caught in memory.
  const ZoneGuard zone("CET-1");
  // A separate logger is used so that changing the output and clock leaves the default one
  // untouched.
  std::shared_ptr<Entry> startup = newStartupLogger();
  auto out = std::make_shared<mockBuffered>();
  startup->Logger->SetOutput(out);
  startup->Logger->SetClock([] { return kAt; });
  logOneOfEach(*startup);
  // The expected colour follows descriptor 1 even though the output is caught in memory, so the
  // test passes both on a terminal and with redirected output.
  const bool terminal = sys::isTerminal(1);
  const std::string error = terminal ? "\x1b[31mERROR\x1b[0m" : "ERROR";
  const std::string warning = terminal ? "\x1b[33mWARNING\x1b[0m" : "WARNING";
  EXPECT_EQ(out->lines(), (Lines{"2024-03-05 14:07:09.1234 CET [default] " + error + ": e\n",
                                 "2024-03-05 14:07:09.1234 CET [default] " + warning + ": w\n",
                                 "2024-03-05 14:07:09.1234 CET [default] INFO: i\n"}));
}

TEST(Init, InstallsAHookOnlyLoggerAtDebug) {
  const DefaultLoggerSaver saver;
  auto all = std::make_shared<RecordingHook>(allLevels());
  auto severe = std::make_shared<RecordingHook>(std::vector<Level>{ErrorLevel});
  // The null entry must be tolerated: the hooks on both sides of it still receive their messages.
  Init("scan", {all, nullptr, severe});

  EXPECT_EQ(defaultLogger().Data, (Fields{{"logger", "scan"}}));
  EXPECT_EQ(defaultLogger().Logger->GetLevel(), DebugLevel);
  logOneOfEach(defaultLogger());
  // Trace never passes the core; each hook sees the levels it named.
  EXPECT_EQ(all->messages(), (Lines{"e", "w", "i", "d"}));
  EXPECT_EQ(severe->messages(), (Lines{"e"}));
  EXPECT_EQ(all->entries()[0].Data, (Fields{{"logger", "scan"}}));
}

TEST(Init, EmptyNameStays) {
  const DefaultLoggerSaver saver;
  Init("", {});
  EXPECT_EQ(defaultLogger().Data, (Fields{{"logger", ""}}));
}

TEST(Init, SecondCallReplacesEverything) {
  const DefaultLoggerSaver saver;
  auto first = std::make_shared<RecordingHook>(allLevels());
  auto second = std::make_shared<RecordingHook>(allLevels());
  Init("first", {first});
  // Holding the old core keeps it alive, so the new one cannot reuse its address and make the
  // comparison below misleading.
  const std::shared_ptr<LogCore> firstCore = defaultLogger().Logger;
  Init("second", {second});

  EXPECT_NE(defaultLogger().Logger, firstCore);
  EXPECT_EQ(defaultLogger().Data, (Fields{{"logger", "second"}}));
  Error("x");
  EXPECT_TRUE(first->entries().empty());
  EXPECT_EQ(second->messages(), (Lines{"x"}));
}

TEST(Init, SaverRestoresThePreviousLogger) {
  const std::shared_ptr<Entry> before = defaultLoggerHandle();
  {
    // The inner block ends the saver's life before the last check, which expects the very same
    // object back, not an equal copy.
    const DefaultLoggerSaver saver;
    Init("temporary", {});
    EXPECT_NE(defaultLoggerHandle(), before);
  }
  EXPECT_EQ(defaultLoggerHandle(), before);
}

TEST(SharedError, LogsTheValueAsTheMessageAtErrorLevel) {
  const DefaultLoggerSaver saver;
  auto hook = std::make_shared<RecordingHook>(allLevels());
  Init("n", {hook});
  // orvale::Error is spelled in full because plain Error names the logging function here. The
  // error value is logged as its message text, just like the strings that follow.
  Error(orvale::Error{"open /state.json: no such file or directory"});
  Error(std::string("x"));
  Error("y");
  const std::string text = "z";
  Error(text);
  EXPECT_EQ(hook->messages(), (Lines{"open /state.json: no such file or directory", "x", "y", "z"}));
  for (const Entry& e : hook->entries()) EXPECT_EQ(e.Level, ErrorLevel);
}

TEST(Init, RoutingOfTheConsoleHook) {
  const ZoneGuard zone("UTC0");
  struct Case {
    const char* name;
    Form form;
    bool debug;
    Lines lines;
  };
  // The bare row passes InfoLevel to newWriter yet still expects "d", so that form is limited by
  // the core's debug level instead. It also expects two writes per message, the text and then the
  // line feed. Console and JSON rows respect the given level and write each line whole. Trace is
  // absent throughout because the core drops it.
  const Case kCases[] = {
      {"bare messages down to the logger's debug level, the line feed written apart",
       Form::bare,
       false,
       {"e", "\n", "w", "\n", "i", "\n", "d", "\n"}},
      {"console lines down to info",
       Form::console,
       false,
       {"2024-03-05 13:07:09.1234 UTC [n] ERROR: e\n", "2024-03-05 13:07:09.1234 UTC [n] WARNING: w\n",
        "2024-03-05 13:07:09.1234 UTC [n] INFO: i\n"}},
      {"console lines down to debug",
       Form::console,
       true,
       {"2024-03-05 13:07:09.1234 UTC [n] ERROR: e\n", "2024-03-05 13:07:09.1234 UTC [n] WARNING: w\n",
        "2024-03-05 13:07:09.1234 UTC [n] INFO: i\n", "2024-03-05 13:07:09.1234 UTC [n] DEBUG: d\n"}},
      {"JSON lines down to info",
       Form::json,
       false,
       {R"({"level":"error","logger":"n","msg":"e","time":"2024-03-05T13:07:09Z"})"
        "\n",
        R"({"level":"warning","logger":"n","msg":"w","time":"2024-03-05T13:07:09Z"})"
        "\n",
        R"({"level":"info","logger":"n","msg":"i","time":"2024-03-05T13:07:09Z"})"
        "\n"}},
      {"JSON lines down to debug",
       Form::json,
       true,
       {R"({"level":"error","logger":"n","msg":"e","time":"2024-03-05T13:07:09Z"})"
        "\n",
        R"({"level":"warning","logger":"n","msg":"w","time":"2024-03-05T13:07:09Z"})"
        "\n",
        R"({"level":"info","logger":"n","msg":"i","time":"2024-03-05T13:07:09Z"})"
        "\n",
        R"({"level":"debug","logger":"n","msg":"d","time":"2024-03-05T13:07:09Z"})"
        "\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DefaultLoggerSaver saver;
    mockBuffered out;
    Init("n", {newWriter(c.debug ? DebugLevel : InfoLevel, c.form, out, false)});
    // Init installs a new core, so the clock has to be set after it and before the first message.
    defaultLogger().Logger->SetClock([] { return kAt; });
    logOneOfEach(defaultLogger());
    EXPECT_EQ(out.lines(), c.lines);
  }
}

}  // namespace
}  // namespace orvale::log
