/*
 * Checks how the logging core takes an entry from a log call to its output, and how entries and
 * loggers build what they log. The core tests the level first, then makes the message, stamps the
 * time, fires the hooks outside its lock, and last formats and writes the entry itself under the
 * lock. Most tests build a Rig, whose core writes, reports and reads the time in memory, and
 * compare what a RecordingHook saw with the lines written. Further hooks and formatters act from
 * inside a log call to show the order of these steps, and the last test logs from several threads
 * at once.
 */
#include "orvale/log/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "orvale/log/formatter.h"
#include "orvale/log/mock_logger.h"
#include "orvale/log/writer.h"
#include "support/recording_output.h"

namespace orvale::log {
namespace {

using orvale::testing::RecordingOutput;
using testing::allLevels;
using testing::kAt;
using testing::RecordingHook;

// "level:message\n": enough to see what the core's own write produced.
class LevelMessageFormatter final : public Formatter {
 public:
  // Notes whether the entry came with a buffer but does not use it; the line is built in a string
  // of its own.
  [[nodiscard]] Result<std::string> Format(const Entry& entry) const override {
    ++calls;
    if (entry.Buffer != nullptr) bufferLent = true;
    return std::string(toString(entry.Level)) + ":" + entry.Message + "\n";
  }
  // Format is const, so what it records must be mutable.
  mutable std::atomic<int> calls{0};
  mutable std::atomic<bool> bufferLent{false};
};

class FailingFormatter final : public Formatter {
 public:
  // Fails on any entry, which lets a test reach the core's report of a line it could not format.
  [[nodiscard]] Result<std::string> Format(const Entry&) const override { return fail("cannot format"); }
};

// A core writing "level:message" lines into memory, reporting into memory,
// stamping entries from a counter clock.
struct Rig {
  // Keeps a plain pointer to the formatter before ownership moves to the core, so that tests can
  // read its counters afterwards.
  explicit Rig(Level level) {
    auto f = std::make_unique<LevelMessageFormatter>();
    formatter = f.get();
    core->SetFormatter(std::move(f));
    core->SetOutput(out);
    core->SetReportOutput(reports);
    core->SetLevel(level);
    // The clock holds `this`, so the rig must stay where it is and outlive the logging. The first
    // reading is kAt plus one second, the second kAt plus two, which makes each reading
    // recognisable.
    core->SetClock([this] {
      ++clockCalls;
      return Instant{kAt.seconds + clockCalls, kAt.nanos};
    });
  }
  std::shared_ptr<LogCore> core = LogCore::create();
  std::shared_ptr<mockBuffered> out = std::make_shared<mockBuffered>();
  mockBuffered reports;
  // Not owned. It must not be used once a test has given the core another formatter.
  LevelMessageFormatter* formatter = nullptr;
  int clockCalls = 0;
};

// A value whose text conversion can be counted.
struct Counted {
  // A pointer, so that copies made on the way through the logger still count in one place.
  int* conversions;
};
std::string toLogText(const Counted& c) {
  ++*c.conversions;
  return "counted";
}

using Lines = std::vector<std::string>;

TEST(LogCore, FreshCoreDefaults) {
  auto core = LogCore::create();
  EXPECT_EQ(core->GetLevel(), InfoLevel);
  EXPECT_TRUE(core->Hooks().empty());
}

// A call below the core's level must cost neither a text conversion nor a clock reading, and this
// holds for the plain, the formatted and the numbered calls alike.
TEST(LogCore, LevelTestComesBeforeAnyTextOrClock) {
  Rig rig(InfoLevel);
  auto hook = std::make_shared<RecordingHook>(allLevels());
  rig.core->AddHook(hook);
  int conversions = 0;
  const Counted counted{&conversions};
  const Entry entry(rig.core);

  entry.Debug(counted);
  entry.Debugf("%v", counted);
  entry.Trace(counted);
  entry.Log(static_cast<Level>(9), counted);
  rig.core->Debug(counted);
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(rig.clockCalls, 0);
  EXPECT_TRUE(hook->entries().empty());
  EXPECT_TRUE(rig.out->lines().empty());

  entry.Info(counted);
  entry.Warnf("%v!", counted);
  // One conversion per call, although both the hook and the core's own write show the text: the
  // message is made once and shared.
  EXPECT_EQ(conversions, 2);
  EXPECT_EQ(hook->messages(), (Lines{"counted", "counted!"}));
  EXPECT_EQ(rig.out->lines(), (Lines{"info:counted\n", "warning:counted!\n"}));
}

TEST(LogCore, EntryPassesWhenAtLeastAsSevereAsTheCore) {
  struct Case {
    Level core, entry;
    bool passes;
  };
  // A larger number is less severe, also beyond the named levels: 7 does not pass a core at
  // TraceLevel, while 9 passes a core set to 9.
  constexpr Case kCases[] = {
      {DebugLevel, TraceLevel, false},
      {DebugLevel, DebugLevel, true},
      {PanicLevel, FatalLevel, false},
      {FatalLevel, FatalLevel, true},
      {InfoLevel, WarnLevel, true},
      {TraceLevel, static_cast<Level>(7), false},
      {static_cast<Level>(9), static_cast<Level>(9), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(toString(c.core)) + " core, " + std::string(toString(c.entry)) + " entry");
    Rig rig(c.core);
    // The hook names just the level under test, so its count depends only on whether the core lets
    // the entry through.
    auto hook = std::make_shared<RecordingHook>(std::vector<Level>{c.entry});
    rig.core->AddHook(hook);
    rig.core->Log(c.entry, "m");
    EXPECT_EQ(hook->entries().size(), c.passes ? 1u : 0u);
    EXPECT_EQ(rig.out->lines().size(), c.passes ? 1u : 0u);
  }
}

TEST(LogCore, HookSeesOnlyTheLevelsItNamedWhenAdded) {
  Rig rig(DebugLevel);
  auto hook =
      std::make_shared<RecordingHook>(std::vector<Level>{PanicLevel, FatalLevel, ErrorLevel, WarnLevel, InfoLevel});
  rig.core->AddHook(hook);
  const Entry entry(rig.core);
  entry.Debug("debug");
  entry.Info("info");
  entry.Error("error");
  entry.Debug("debug again");
  EXPECT_EQ(hook->messages(), (Lines{"info", "error"}));
  // The hook is asked for its levels when it is added, not again for each entry; a hook that
  // changed its answer later would not be heard.
  EXPECT_EQ(hook->levelsAsked, 1);
  // The core's own write does not depend on the hooks.
  EXPECT_EQ(rig.out->lines(), (Lines{"debug:debug\n", "info:info\n", "error:error\n", "debug:debug again\n"}));
}

TEST(LogCore, HooksFireInOrderAndStopAtTheFirstFailure) {
  Rig rig(InfoLevel);
  // Both hooks add their name to this one list, which shows the order between them and not just
  // what each one saw.
  Lines order;
  auto a = std::make_shared<RecordingHook>(allLevels(), "a", &order);
  auto b = std::make_shared<RecordingHook>(allLevels(), "b", &order);
  rig.core->AddHook(a);
  rig.core->AddHook(b);
  const Entry entry(rig.core);

  entry.Error("one");
  EXPECT_EQ(order, (Lines{"a", "b"}));

  // While the first hook fails, the second is skipped for that entry, so "two" is missing from its
  // messages below.
  a->failure = orvale::Error{"write /dev/stdout: broken pipe"};
  entry.Error("two");
  EXPECT_EQ(order, (Lines{"a", "b", "a"}));
  EXPECT_EQ(rig.reports.lines(), (Lines{"Failed to fire hook: write /dev/stdout: broken pipe\n"}));
  // A hook failure does not prevent the core's own write.
  EXPECT_EQ(rig.out->lines(), (Lines{"error:one\n", "error:two\n"}));

  // The next entry fires every hook again.
  a->failure.reset();
  entry.Error("three");
  // The first two names come from "one", the single "a" from "two", and the last pair from
  // "three".
  EXPECT_EQ(order, (Lines{"a", "b", "a", "a", "b"}));
  EXPECT_EQ(b->messages(), (Lines{"one", "three"}));
  EXPECT_EQ(rig.reports.lines().size(), 1u);
}

// Runs an action when fired.
class ActionHook final : public Hook {
 public:
  explicit ActionHook(std::function<void(Entry&)> action) : action_(std::move(action)) {}
  [[nodiscard]] std::vector<Level> Levels() override { return allLevels(); }
  // The action gets the entry itself and not a copy, so its changes reach later hooks and the
  // core's own write.
  [[nodiscard]] Result<> Fire(Entry& entry) override {
    action_(entry);
    return {};
  }

 private:
  std::function<void(Entry&)> action_;
};

TEST(LogCore, HooksSeeTheEntryBeforeTheOwnWrite) {
  Rig rig(InfoLevel);
  // Counts the lines already written when the hook fires: 0 for the first entry and 1 for the
  // second, so an entry's own line is never there yet.
  std::vector<std::size_t> ownLinesAtFire;
  rig.core->AddHook(std::make_shared<ActionHook>([&](Entry&) { ownLinesAtFire.push_back(rig.out->lines().size()); }));
  // What a hook changes in the entry is what the core's own write shows.
  rig.core->AddHook(std::make_shared<ActionHook>([](Entry& e) { e.Message += " (seen)"; }));
  rig.core->Info("one");
  rig.core->Info("two");
  EXPECT_EQ(ownLinesAtFire, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(rig.out->lines(), (Lines{"info:one (seen)\n", "info:two (seen)\n"}));
}

// Adds `next` to the core the first time it fires: the hook runs outside the
// core's lock, and the new hook takes effect from the next entry on.
class AddingHook final : public Hook {
 public:
  AddingHook(std::shared_ptr<LogCore> core, std::shared_ptr<Hook> next)
      : core_(std::move(core)), next_(std::move(next)) {}
  [[nodiscard]] std::vector<Level> Levels() override { return allLevels(); }
  [[nodiscard]] Result<> Fire(Entry&) override {
    // The exchange empties next_, so later entries add nothing. The weak pointer can be locked
    // here because the core is alive while it fires its hooks.
    if (next_ != nullptr) core_.lock()->AddHook(std::exchange(next_, nullptr));
    return {};
  }

 private:
  std::weak_ptr<LogCore> core_;  // the core owns this hook
  std::shared_ptr<Hook> next_;
};

// The hooks for an entry are settled before the first one fires, so the late hook misses "first",
// the entry during which it was added.
TEST(LogCore, HookAddedWhileFiringTakesEffectFromTheNextEntry) {
  Rig rig(InfoLevel);
  auto late = std::make_shared<RecordingHook>(allLevels());
  rig.core->AddHook(std::make_shared<AddingHook>(rig.core, late));
  rig.core->Info("first");
  rig.core->Info("second");
  EXPECT_EQ(late->messages(), (Lines{"second"}));
}

TEST(LogCore, OwnWriteFailuresAreReportedAndNotWritten) {
  {
    Rig rig(InfoLevel);
    auto hook = std::make_shared<RecordingHook>(allLevels());
    rig.core->AddHook(hook);
    // A failed format leaves nothing to write: the output stays empty and the failure goes to the
    // report output, but the hooks have already had the entry.
    rig.core->SetFormatter(std::make_unique<FailingFormatter>());
    rig.core->Error("lost");
    EXPECT_EQ(rig.reports.lines(), (Lines{"Failed to obtain reader, cannot format\n"}));
    EXPECT_TRUE(rig.out->lines().empty());
    EXPECT_EQ(hook->messages(), (Lines{"lost"}));
  }
  {
    // The output records each line before refusing it. A failure does not switch the output off,
    // so the second entry is tried and reported as well.
    Rig rig(InfoLevel);
    RecordingOutput broken = RecordingOutput::failingWith("write /dev/stdout: broken pipe");
    rig.core->SetOutput(broken);
    rig.core->Error("lost");
    rig.core->Error("lost again");
    EXPECT_EQ(rig.reports.lines(), (Lines{"Failed to write to log, write /dev/stdout: broken pipe\n",
                                          "Failed to write to log, write /dev/stdout: broken pipe\n"}));
    EXPECT_EQ(broken.writes, (Lines{"error:lost\n", "error:lost again\n"}));  // each line tried once
  }
}

TEST(LogCore, DiscardingSinkSkipsFormattingAndHooksNeverSeeTheBuffer) {
  Rig rig(InfoLevel);
  auto hook = std::make_shared<RecordingHook>(allLevels());
  rig.core->AddHook(hook);
  // With a discarding output the own write ends before the formatter is called, but the hooks
  // still fire.
  rig.core->SetOutput(discardOutput());
  rig.core->Info("unseen");
  EXPECT_EQ(rig.formatter->calls, 0);
  EXPECT_EQ(hook->messages(), (Lines{"unseen"}));

  rig.core->SetOutput(rig.out);
  rig.core->Info("seen");
  EXPECT_EQ(rig.formatter->calls, 1);
  // The buffer is lent for the core's own formatting only, so the entry the hooks got earlier must
  // not carry it.
  EXPECT_TRUE(rig.formatter->bufferLent);
  EXPECT_FALSE(hook->bufferSeen());
  EXPECT_EQ(rig.out->lines(), (Lines{"info:seen\n"}));
}

// Adds a hook to its core from inside the core's own write, which only a
// core without its lock allows.
class HookAddingFormatter final : public Formatter {
 public:
  // Takes the core by reference because the core owns the formatter; a shared pointer back to it
  // would keep both alive for good.
  HookAddingFormatter(LogCore& core, std::shared_ptr<Hook> hook) : core_(core), hook_(std::move(hook)) {}
  [[nodiscard]] Result<std::string> Format(const Entry& entry) const override {
    // Runs at each format, so the hook is added again with every entry written.
    core_.AddHook(hook_);
    return entry.Message + "\n";
  }

 private:
  LogCore& core_;
  std::shared_ptr<Hook> hook_;
};

TEST(LogCore, SwitchedOffLockIsNotTaken) {
  Rig rig(InfoLevel);
  auto hook = std::make_shared<RecordingHook>(std::vector<Level>{InfoLevel});
  rig.core->SetFormatter(std::make_unique<HookAddingFormatter>(*rig.core, hook));
  rig.core->SetNoLock();
  rig.core->Info("one");  // with the lock on, this would never return
  rig.core->Info("two");
  // For "one" the hooks have fired before the formatter adds this one, so it sees only "two". The
  // formatter adds it a second time during "two", again too late for that entry.
  EXPECT_EQ(rig.out->lines(), (Lines{"one\n", "two\n"}));
  EXPECT_EQ(hook->messages(), (Lines{"two"}));
}

TEST(Entry, WithFieldsDerivesWithoutChangingTheOriginal) {
  Rig rig(InfoLevel);
  Entry base = rig.core->WithFields({{"a", "1"}, {"b", 2}});
  base.Time = kAt;
  // A given key replaces the one already there, and new keys join the rest. The logger and the
  // time carry over, and base keeps its own data.
  const Entry derived = base.WithFields({{"b", "two"}, {"c", true}});
  EXPECT_EQ(base.Data, (Fields{{"a", "1"}, {"b", 2}}));
  EXPECT_EQ(derived.Data, (Fields{{"a", "1"}, {"b", "two"}, {"c", true}}));
  EXPECT_EQ(derived.Logger, rig.core);
  EXPECT_EQ(derived.Time, kAt);
  EXPECT_EQ(base.WithField("a", orvale::Error{"x"}).Data, (Fields{{"a", orvale::Error{"x"}}, {"b", 2}}));
}

TEST(Entry, EachLogWorksOnItsOwnDuplicate) {
  Rig rig(InfoLevel);
  auto hook = std::make_shared<RecordingHook>(allLevels());
  rig.core->AddHook(hook);
  const Entry entry = rig.core->WithField("logger", "x");
  entry.Info("first");
  entry.Warn("second");

  const std::vector<Entry> seen = hook->entries();
  ASSERT_EQ(seen.size(), 2u);
  // The clock is read once for each entry without a time, so the two entries are one second apart.
  EXPECT_EQ(seen[0].Time, (Instant{kAt.seconds + 1, kAt.nanos}));
  EXPECT_EQ(seen[1].Time, (Instant{kAt.seconds + 2, kAt.nanos}));
  EXPECT_EQ(seen[0].Level, InfoLevel);
  EXPECT_EQ(seen[1].Level, WarnLevel);
  EXPECT_EQ(seen[1].Data, (Fields{{"logger", "x"}}));
  // The time, level and message were set on the duplicates. Otherwise "second" would have gone out
  // with the time of "first".
  EXPECT_TRUE(entry.Time.isZero());
  EXPECT_EQ(entry.Level, Level{});
  EXPECT_EQ(entry.Message, "");

  // An entry that already has a time keeps it.
  Entry timed = entry;
  timed.Time = kAt;
  timed.Info("third");
  EXPECT_EQ(hook->entries().back().Time, kAt);
  // Still two readings: the third entry brought its own time, so the clock was not asked.
  EXPECT_EQ(rig.clockCalls, 2);
}

TEST(Logger, MessageOfTheValues) {
  struct Case {
    const char* name;
    std::function<void(const Logger&)> log;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // In a format, an unknown verb such as %x and a lone % at the end stay as written and use up no
  // value. A verb without a value gives "(missing)", and values left over follow the text, each
  // after a space: "%v:" with 1, 2 and "x" gives "1: 2 x".
  const Case kCases[] = {
      {"failure", [](const Logger& l) { l.Error(orvale::Error{"open /x: no such file or directory"}); },
       "open /x: no such file or directory"},
      {"text", [](const Logger& l) { l.Error(std::string("line one\n\tline two")); }, "line one\n\tline two"},
      {"literal", [](const Logger& l) { l.Error("lit"); }, "lit"},
      {"no value", [](const Logger& l) { l.Error(); }, ""},
      {"value", [](const Logger& l) { l.Error(Value("v")); }, "v"},
      {"several joined by a space", [](const Logger& l) { l.Error("a", 1, true, 2.5, orvale::Error{"e"}); },
       "a 1 true 2.5 e"},
      {"numbers", [=](const Logger& l) { l.Error(-7, 18446744073709551615ull, 'c', 0.1, 1e20, -inf); },
       "-7 18446744073709551615 c 0.1 1e+20 -inf"},
      {"format verbs", [](const Logger& l) { l.Errorf("%v|%s|%d|%q|%%|%x|%", "a", "b", 3, "q\"\n\x01"); },
       "a|b|3|\"q\\\"\\n\\x01\"|%|%x|%"},
      {"format missing value", [](const Logger& l) { l.Errorf("%v and %q", 1); }, "1 and (missing)"},
      {"format extra values", [](const Logger& l) { l.Errorf("%v:", 1, 2, "x"); }, "1: 2 x"},
      {"format without verbs", [](const Logger& l) { l.Errorf("100%% done"); }, "100% done"},
      {"format quoting a failure", [](const Logger& l) { l.Errorf("%q", orvale::Error{"tab\there"}); },
       "\"tab\\there\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so the hook holds just that case's message.
    Rig rig(InfoLevel);
    auto hook = std::make_shared<RecordingHook>(allLevels());
    rig.core->AddHook(hook);
    c.log(Entry(rig.core));
    EXPECT_EQ(hook->messages(), (Lines{c.message}));
  }
}

TEST(Logger, NamedOperationsLogAtTheirLevels) {
  struct Case {
    const char* name;
    std::function<void(const Logger&)> log;
    Level level;
  };
  // The panic and fatal calls are left out because they do more than log: one throws and the other
  // runs the exit action. They have tests of their own below.
  const Case kCases[] = {
      {"Trace", [](const Logger& l) { l.Trace("m"); }, TraceLevel},
      {"Tracef", [](const Logger& l) { l.Tracef("m"); }, TraceLevel},
      {"Debug", [](const Logger& l) { l.Debug("m"); }, DebugLevel},
      {"Debugf", [](const Logger& l) { l.Debugf("m"); }, DebugLevel},
      {"Info", [](const Logger& l) { l.Info("m"); }, InfoLevel},
      {"Infof", [](const Logger& l) { l.Infof("m"); }, InfoLevel},
      {"Warn", [](const Logger& l) { l.Warn("m"); }, WarnLevel},
      {"Warnf", [](const Logger& l) { l.Warnf("m"); }, WarnLevel},
      {"Error", [](const Logger& l) { l.Error("m"); }, ErrorLevel},
      {"Errorf", [](const Logger& l) { l.Errorf("m"); }, ErrorLevel},
      {"Log", [](const Logger& l) { l.Log(static_cast<Level>(9), "m"); }, static_cast<Level>(9)},
      {"Logf", [](const Logger& l) { l.Logf(WarnLevel, "m"); }, WarnLevel},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The core is set to 9, the least severe level in the table, so that all the cases pass it.
    Rig rig(static_cast<Level>(9));
    std::vector<Level> levels = allLevels();
    // The hook has to name level 9 itself, or the "Log" case would pass the core and still not
    // reach it.
    levels.push_back(static_cast<Level>(9));
    auto hook = std::make_shared<RecordingHook>(levels);
    rig.core->AddHook(hook);
    c.log(rig.core->WithField("k", "v"));
    const std::vector<Entry> seen = hook->entries();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Level, c.level);
    EXPECT_EQ(seen[0].Message, "m");
  }
}

TEST(Logger, PanicThrowsAfterTheEntryIsWritten) {
  Rig rig(InfoLevel);
  auto hook = std::make_shared<RecordingHook>(allLevels());
  rig.core->AddHook(hook);
  // Caught by hand because the exception's text and entry are examined, which a plain check that
  // something was thrown would not allow.
  try {
    rig.core->WithField("k", "v").Panicf("gone %v", 1);
    FAIL() << "no PanicError";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "gone 1");
    EXPECT_EQ(e.entry().Level, PanicLevel);
    EXPECT_EQ(e.entry().Data, (Fields{{"k", "v"}}));
  }
  // Both the hook and the output have the entry although the call ended in an exception, so the
  // throw comes last.
  EXPECT_EQ(hook->messages(), (Lines{"gone 1"}));
  EXPECT_EQ(rig.out->lines(), (Lines{"panic:gone 1\n"}));
}

TEST(Logger, FatalRunsTheExitActionAfterLogging) {
  Rig rig(InfoLevel);
  std::vector<int> codes;
  // This action returns, so the test carries on after a fatal entry. The code is stored first, so
  // at the first call one code must match one written line.
  rig.core->SetExitFunc([&](int code) {
    codes.push_back(code);
    EXPECT_EQ(rig.out->lines().size(), codes.size());  // written before the exit action
  });
  Entry(rig.core).Fatal("bye");
  EXPECT_EQ(codes, (std::vector<int>{1}));
  EXPECT_EQ(rig.out->lines(), (Lines{"fatal:bye\n"}));

  // Below the core's level nothing is written, but the exit action still runs.
  rig.core->SetLevel(PanicLevel);
  rig.out->clear();
  // A new action without the line count: the output was cleared and nothing will be written, so
  // comparing the lines with the codes would fail.
  rig.core->SetExitFunc([&](int code) { codes.push_back(code); });
  rig.core->Fatalf("bye %v", 2);
  EXPECT_EQ(codes, (std::vector<int>{1, 1}));
  EXPECT_TRUE(rig.out->lines().empty());
}

TEST(LogCore, ManyThreadsShareOneEntry) {
  // The expected lines name the zone CET, so the test sets it and does not depend on the machine's
  // own.
  const testing::ZoneGuard zone("CET-1");
  auto core = LogCore::create();
  auto own = std::make_shared<mockBuffered>();
  mockBuffered hooked;
  mockBuffered reports;
  core->SetOutput(own);
  core->SetReportOutput(reports);
  core->SetFormatter(std::make_unique<ConsoleFormatter>(false));
  // A fixed time makes the expected lines the same whatever order the threads run in.
  core->SetClock([] { return kAt; });
  core->AddHook(newWriter(InfoLevel, Form::console, hooked, false));
  const Entry shared = core->WithField("logger", "pool");

  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::atomic<int> extraFired{0};
  class CountingHook final : public Hook {
   public:
    // The hooks share one counter, and several threads may fire them at once, so the counter must
    // be atomic.
    explicit CountingHook(std::atomic<int>& n) : n_(n) {}
    [[nodiscard]] std::vector<Level> Levels() override { return {InfoLevel}; }
    [[nodiscard]] Result<> Fire(Entry&) override {
      ++n_;
      return {};
    }

   private:
    std::atomic<int>& n_;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes `t` while the threads run.
    // The rest is captured by reference and must live until the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) shared.Infof("worker %v message %v", t, i);
    });
  }
  // Hooks added while the others log take effect from some entry on.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) core->AddHook(std::make_shared<CountingHook>(extraFired));
  });
  // The outputs and the entry are read only after all the threads have ended.
  for (auto& th : threads) th.join();

  Lines expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      expected.push_back("2024-03-05 14:07:09.1234 CET [pool] INFO: worker " + std::to_string(t) + " message " +
                         std::to_string(i) + "\n");
    }
  }
  // Lines of different threads may mix in any order, so the lists are compared sorted. A lost,
  // repeated or torn line among the 800 would still show.
  std::sort(expected.begin(), expected.end());
  Lines ownLines = own->lines();
  Lines hookLines = hooked.lines();
  std::sort(ownLines.begin(), ownLines.end());
  std::sort(hookLines.begin(), hookLines.end());
  EXPECT_EQ(ownLines, expected);
  EXPECT_EQ(hookLines, expected);
  EXPECT_TRUE(reports.lines().empty());
  EXPECT_EQ(shared.Data, (Fields{{"logger", "pool"}}));

  // Every hook added meanwhile is in place for the next entry.
  const int before = extraFired.load();
  shared.Info("after");
  EXPECT_EQ(extraFired.load() - before, 20);
}

}  // namespace
}  // namespace orvale::log
