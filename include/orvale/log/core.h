// The logging core: the entry every call goes through, the LogCore that holds
// an output, a formatter, a level and the hooks registered per level, and the
// Logger interface through which the whole system logs (its values and fields
// are in value.h). Formatters and hooks plug in through Formatter and Hook.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/log/level.h"
#include "orvale/log/value.h"
#include "orvale/output.h"

namespace orvale::log {

/// A wall-clock instant: seconds and nanoseconds since the epoch. The zero
/// instant marks an entry that has not been logged yet. Formatters show it in
/// the process's local zone (TZ as the C library reads it).
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  [[nodiscard]] bool isZero() const { return seconds == 0 && nanos == 0; }
  friend bool operator==(const Instant&, const Instant&) = default;
  /// The same instant on the system clock.
  [[nodiscard]] constexpr std::chrono::sys_time<std::chrono::nanoseconds> time() const {
    return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(seconds) +
                                                           std::chrono::nanoseconds(nanos));
  }
  /// Compared with a time on the system clock as it is (a document's
  /// `sys_seconds`): `sdk::now() < expires`.
  /// Whole seconds first, so that no time of a document's range (years to
  /// 9999) overflows a count of nanoseconds.
  template <class D>
  friend constexpr std::strong_ordering operator<=>(const Instant& a, const std::chrono::sys_time<D>& b) {
    const std::chrono::sys_seconds whole = std::chrono::floor<std::chrono::seconds>(b);
    if (const auto order = a.seconds <=> whole.time_since_epoch().count(); order != 0) return order;
    return std::int64_t{a.nanos} <=> std::chrono::duration_cast<std::chrono::nanoseconds>(b - whole).count();
  }
  template <class D>
  friend constexpr bool operator==(const Instant& a, const std::chrono::sys_time<D>& b) {
    return (a <=> b) == 0;
  }
};

class Entry;
class LogCore;

/// How serious a finding is: each is logged at its own level (error, warning,
/// info).
enum class Severity { error, warning, notice };

/// What marks an entry as a finding (see log::Report): the document path it
/// concerns, which is also the entry's "path" field when not empty, and
/// whether the message names its place already. Console lines and bare
/// messages show a finding's message as "PATH: message" unless the path is
/// empty or the message names its place; JSON lines keep the message bare.
struct FindingMark {
  std::string path;
  bool pathInMessage = false;
  /// Where the value at `path` begins in the document (0: no place); also
  /// the entry's "line" and "column" fields when not 0.
  std::size_t line = 0;
  std::size_t column = 0;
  /// The severity it was reported with, kept as it is: a test reads it back
  /// from here, not from the entry's level.
  Severity severity = Severity::error;
};

/// The logging interface of the whole system, implemented by Entry, by
/// LogCore (through a fresh entry without fields) and by MockLogger.
///
/// Every operation tests the level first, without a lock, and builds no text
/// for a call below the level. The plain operations take any number of
/// values (see detail::messageOf for how they become the message); those
/// ending in f take a format and values:
///   %v, %s, %d  the next value's text form (integers in decimal)
///   %q          the next value's text form in double quotes, with `"` and `\`
///               escaped by a backslash, line feed, carriage return and tab as
///               \n \r \t and other control bytes as \xNN
///   %%          one percent sign
/// A `%` before any other byte, or at the end, stays as written. A verb with
/// no value left writes "(missing)"; values left over are appended, each
/// after one space.
///
/// Fatal and Fatalf run the core's exit action with code 1 after logging.
/// Panic and Panicf throw PanicError after the entry has been written.
class Logger {
 public:
  virtual ~Logger() = default;

  /// True when an entry of `level` passes the core (its number is at most
  /// the core's level). An atomic read, no lock.
  [[nodiscard]] virtual bool IsLevelEnabled(Level level) const = 0;
  /// A new entry holding this logger's fields and then `fields`; a given key
  /// replaces an existing one. This logger is not changed.
  [[nodiscard]] virtual Entry WithFields(Fields fields) const = 0;
  /// WithFields with one pair.
  [[nodiscard]] Entry WithField(std::string key, Value value) const;

  template <class... V>
  void Log(Level level, V&&... values) const {
    if (!IsLevelEnabled(level)) return;  // before any value becomes text
    logMessage(level, detail::messageOf(std::forward<V>(values)...));
  }
  template <class... V>
  void Logf(Level level, std::string_view format, V&&... values) const {
    if (!IsLevelEnabled(level)) return;
    const std::array<Value, sizeof...(V)> args{Value(std::forward<V>(values))...};
    logMessage(level, detail::formatMessage(format, args));
  }

  template <class... V>
  void Trace(V&&... values) const {
    Log(TraceLevel, std::forward<V>(values)...);
  }
  template <class... V>
  void Tracef(std::string_view format, V&&... values) const {
    Logf(TraceLevel, format, std::forward<V>(values)...);
  }
  template <class... V>
  void Debug(V&&... values) const {
    Log(DebugLevel, std::forward<V>(values)...);
  }
  template <class... V>
  void Debugf(std::string_view format, V&&... values) const {
    Logf(DebugLevel, format, std::forward<V>(values)...);
  }
  template <class... V>
  void Info(V&&... values) const {
    Log(InfoLevel, std::forward<V>(values)...);
  }
  template <class... V>
  void Infof(std::string_view format, V&&... values) const {
    Logf(InfoLevel, format, std::forward<V>(values)...);
  }
  template <class... V>
  void Warn(V&&... values) const {
    Log(WarnLevel, std::forward<V>(values)...);
  }
  template <class... V>
  void Warnf(std::string_view format, V&&... values) const {
    Logf(WarnLevel, format, std::forward<V>(values)...);
  }
  template <class... V>
  void Error(V&&... values) const {
    Log(ErrorLevel, std::forward<V>(values)...);
  }
  template <class... V>
  void Errorf(std::string_view format, V&&... values) const {
    Logf(ErrorLevel, format, std::forward<V>(values)...);
  }
  template <class... V>
  void Fatal(V&&... values) const {
    Log(FatalLevel, std::forward<V>(values)...);
    exitFatal(1);
  }
  template <class... V>
  void Fatalf(std::string_view format, V&&... values) const {
    Logf(FatalLevel, format, std::forward<V>(values)...);
    exitFatal(1);
  }
  template <class... V>
  void Panic(V&&... values) const {
    Log(PanicLevel, std::forward<V>(values)...);
  }
  template <class... V>
  void Panicf(std::string_view format, V&&... values) const {
    Logf(PanicLevel, format, std::forward<V>(values)...);
  }

 protected:
  Logger() = default;
  Logger(const Logger&) = default;
  Logger(Logger&&) = default;
  Logger& operator=(const Logger&) = default;
  Logger& operator=(Logger&&) = default;

  /// Logs a call that passed the level test, with its finished message.
  virtual void logMessage(Level level, std::string message) const = 0;
  /// The core's exit action.
  virtual void exitFatal(int code) const = 0;
};

/// One log entry: the core it belongs to and its fields; while it is being
/// logged, also its time, level and message. A logging call never changes
/// the entry it is made on: it works on a duplicate, so one entry (such as
/// the default logger) serves any number of calls, from any thread.
class Entry final : public Logger {
 public:
  /// A fresh entry of `core` (not null): no fields, zero time.
  explicit Entry(std::shared_ptr<LogCore> core);

  [[nodiscard]] bool IsLevelEnabled(log::Level level) const override;
  [[nodiscard]] Entry WithFields(Fields fields) const override;

  /// The core the entry belongs to; shared, not owned.
  std::shared_ptr<LogCore> Logger;
  /// The entry's own fields.
  Fields Data;
  /// Zero until the entry is logged; then the moment of the call.
  Instant Time;
  /// Zero (PanicLevel) until the entry is logged.
  log::Level Level{};
  std::string Message;
  /// Scratch bytes the core lends its own formatter during its own write; a
  /// formatter may build its text in that storage. Null at every other
  /// moment, so hooks always see null.
  std::string* Buffer = nullptr;
  /// Set when the entry is a finding.
  std::optional<FindingMark> Finding;

 protected:
  void logMessage(log::Level level, std::string message) const override;
  void exitFatal(int code) const override;
};

/// Thrown by Panic and Panicf after the entry has been written.
class PanicError : public std::exception {
 public:
  explicit PanicError(Entry entry) : entry_(std::move(entry)) {}
  /// The entry's message.
  [[nodiscard]] const char* what() const noexcept override { return entry_.Message.c_str(); }
  [[nodiscard]] const Entry& entry() const { return entry_; }

 private:
  Entry entry_;
};

/// Receives the entries of the levels it names. Hooks fire outside the core's
/// lock, so entries logged on several threads may call one hook at once.
class Hook {
 public:
  virtual ~Hook() = default;
  /// The levels to receive; asked once, when the hook is added to a core.
  [[nodiscard]] virtual std::vector<Level> Levels() = 0;
  /// Handles one entry; a failure stops the remaining hooks for that entry
  /// and is reported on standard error as "Failed to fire hook: TEXT\n".
  [[nodiscard]] virtual Result<> Fire(Entry& entry) = 0;
};

/// Turns an entry into the bytes of one write. Formatters keep no state
/// between entries and may be called from several threads at once.
class Formatter {
 public:
  virtual ~Formatter() = default;
  [[nodiscard]] virtual Result<std::string> Format(const Entry& entry) const = 0;
};

/// Appends the message as console lines and bare messages show it: a
/// finding's path and ": " first, when it has a path its message does not
/// name already.
void appendShownMessage(std::string& out, const Entry& entry);

/// An output that accepts and discards every byte and never fails. A core
/// writing there skips formatting altogether.
[[nodiscard]] Output& discardOutput();

/// A logger record: an output, a formatter, a level and the hooks per level.
///
/// One log call: the level test (atomic, no lock); the message; a duplicate of
/// the entry, stamped with the clock when its time is zero, with each
/// registered secret masked in its message, text fields and finding path
/// (mask.h); the hooks of the
/// entry's level, from a snapshot taken under the lock and called outside it,
/// in the order added, stopping at the first failure ("Failed to fire hook:
/// TEXT\n" on the report output); then, under the lock, the core's own write:
/// a formatting failure reports "Failed to obtain reader, TEXT\n", a write
/// failure "Failed to write to log, TEXT\n". A failure of a report is
/// ignored; the caller is never told.
///
/// A fresh core: level info, no hooks, output standard error, the plain
/// TextFormatter, exit action ending the process, clock the wall clock,
/// reports to standard error, the lock enabled. Clock, exit action and report
/// output are set up before the core is used; they are not guarded.
class LogCore final : public Logger, public std::enable_shared_from_this<LogCore> {
  struct Token {};

 public:
  /// The hooks registered per level, each list in the order added.
  using LevelHooks = std::map<Level, std::vector<std::shared_ptr<Hook>>>;
  using Clock = std::function<Instant()>;
  using ExitFunc = std::function<void(int)>;

  /// A fresh core; cores are always shared, since entries refer to them.
  [[nodiscard]] static std::shared_ptr<LogCore> create();
  explicit LogCore(Token);
  LogCore(const LogCore&) = delete;
  LogCore& operator=(const LogCore&) = delete;
  ~LogCore() override;

  /// Replaces the output under the lock. The output must outlive the core.
  void SetOutput(Output& out);
  /// Replaces the output under the lock; the core keeps it alive.
  void SetOutput(std::shared_ptr<Output> out);
  /// Replaces the formatter under the lock (null: the plain TextFormatter).
  void SetFormatter(std::unique_ptr<Formatter> formatter);
  /// An atomic store.
  void SetLevel(Level level);
  [[nodiscard]] Level GetLevel() const;
  [[nodiscard]] bool IsLevelEnabled(Level level) const override;

  /// Under the lock, asks `hook` for its levels once and appends it to the
  /// list of each, in the order returned. A null hook is ignored.
  void AddHook(const std::shared_ptr<Hook>& hook);
  /// A copy of the hooks registered so far.
  [[nodiscard]] LevelHooks Hooks() const;

  /// Switches the lock off for good (for a core used from one thread only).
  void SetNoLock();
  void SetExitFunc(ExitFunc exit);
  /// Runs the exit action.
  void Exit(int code) const;
  /// The clock that stamps entries logged with a zero time.
  void SetClock(Clock clock);
  /// The clock's reading now.
  [[nodiscard]] Instant Now() const { return clock_(); }
  /// Where the core's failure reports go.
  void SetReportOutput(Output& out);

  /// WithFields of a fresh entry of this core.
  [[nodiscard]] Entry WithFields(Fields fields) const override;

  /// Logs a duplicate of `entry` at `level` with `message`, after the caller
  /// has made the level test: stamp, hooks, own write, and for PanicLevel the
  /// PanicError.
  void dispatch(const Entry& entry, Level level, std::string message);

 protected:
  void logMessage(Level level, std::string message) const override;
  void exitFatal(int code) const override;

 private:
  class Guard;
  void fireHooks(Entry& entry);
  void writeOwn(Entry& entry);
  void report(std::string_view prefix, const orvale::Error& error);

  mutable std::mutex mu_;
  std::atomic<bool> noLock_{false};
  Output* out_;
  std::shared_ptr<Output> outOwner_;
  std::shared_ptr<const LevelHooks> hooks_;
  std::unique_ptr<Formatter> formatter_;
  std::atomic<Level> level_{InfoLevel};
  ExitFunc exit_;
  Clock clock_;
  Output* reports_;
  std::string scratch_;  // lent as Entry::Buffer during the own write
};

inline Entry Logger::WithField(std::string key, Value value) const {
  Fields fields;
  fields.emplace(std::move(key), std::move(value));
  return WithFields(std::move(fields));
}

}  // namespace orvale::log
