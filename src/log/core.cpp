// Entries and the core's log path.
#include "orvale/log/core.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvale/log/formatter.h"
#include "orvale/log/mask.h"
#include "sys/sys.h"

namespace orvale::log {

namespace {

class DiscardOutput final : public Output {
 public:
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override { return bytes.size(); }
};

Instant wallClock() {
  const sys::Instant t = sys::now();
  return Instant{t.seconds, t.nanos};
}

// Masks every registered secret in the entry's texts before any form sees
// them, a field's key as its value (two keys masked alike: the later one in
// key order stays).
void maskEntry(Entry& entry) {
  applyMasks(entry.Message);
  std::vector<std::string> maskedKeys;
  for (auto& [key, value] : entry.Data) {
    std::string maskedKey = key;
    if (applyMasks(maskedKey)) maskedKeys.push_back(key);
    if (const std::string* text = value.text()) {
      std::string masked = *text;
      if (applyMasks(masked)) value = Value(std::move(masked));
    } else if (const auto* failure = std::get_if<orvale::Error>(&value.variant())) {
      orvale::Error masked = *failure;
      if (applyMasks(masked.message)) value = Value(std::move(masked));
    }
  }
  for (const std::string& key : maskedKeys) {
    auto node = entry.Data.extract(key);
    applyMasks(node.key());
    entry.Data.insert_or_assign(std::move(node.key()), std::move(node.mapped()));
  }
  if (entry.Finding) applyMasks(entry.Finding->path);
}

}  // namespace

void appendShownMessage(std::string& out, const Entry& entry) {
  if (entry.Finding && !entry.Finding->pathInMessage && !entry.Finding->path.empty()) {
    out += entry.Finding->path;
    out += ": ";
  }
  out += entry.Message;
}

Output& discardOutput() {
  static DiscardOutput sink;
  return sink;
}

// ---- Entry

Entry::Entry(std::shared_ptr<LogCore> core) : Logger(std::move(core)) {}

bool Entry::IsLevelEnabled(log::Level level) const { return Logger->IsLevelEnabled(level); }

Entry Entry::WithFields(Fields fields) const {
  Entry derived(Logger);
  derived.Time = Time;
  derived.Data = Data;
  for (auto& [key, value] : fields) derived.Data.insert_or_assign(key, std::move(value));
  return derived;
}

void Entry::logMessage(log::Level level, std::string message) const {
  Logger->dispatch(*this, level, std::move(message));
}

void Entry::exitFatal(int code) const { Logger->Exit(code); }

// ---- LogCore

// The lock with its switch: a guard remembers whether it locked, so switching
// the lock off never unbalances a guard already held.
class LogCore::Guard {
 public:
  explicit Guard(const LogCore& core) : mu_(core.noLock_.load(std::memory_order_acquire) ? nullptr : &core.mu_) {
    if (mu_ != nullptr) mu_->lock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (mu_ != nullptr) mu_->unlock();
  }

 private:
  std::mutex* mu_;
};

std::shared_ptr<LogCore> LogCore::create() { return std::make_shared<LogCore>(Token{}); }

LogCore::LogCore(Token)
    : out_(&sys::standardError()),
      hooks_(std::make_shared<const LevelHooks>()),
      formatter_(std::make_unique<TextFormatter>()),
      exit_([](int code) { sys::exitProcess(code); }),
      clock_(wallClock),
      reports_(&sys::standardError()) {}

LogCore::~LogCore() = default;

void LogCore::SetOutput(Output& out) {
  Guard guard(*this);
  out_ = &out;
  outOwner_.reset();
}

void LogCore::SetOutput(std::shared_ptr<Output> out) {
  Guard guard(*this);
  out_ = out.get();
  outOwner_ = std::move(out);
}

void LogCore::SetFormatter(std::unique_ptr<Formatter> formatter) {
  if (formatter == nullptr) formatter = std::make_unique<TextFormatter>();
  Guard guard(*this);
  formatter_.swap(formatter);
}  // the old formatter goes after the lock is released

void LogCore::SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }

Level LogCore::GetLevel() const { return level_.load(std::memory_order_relaxed); }

bool LogCore::IsLevelEnabled(Level level) const {
  return number(level) <= number(level_.load(std::memory_order_relaxed));
}

void LogCore::AddHook(const std::shared_ptr<Hook>& hook) {
  if (hook == nullptr) return;
  Guard guard(*this);
  // Copy on write: entries in flight keep firing from the snapshot they took.
  auto next = std::make_shared<LevelHooks>(*hooks_);
  for (Level level : hook->Levels()) (*next)[level].push_back(hook);
  hooks_ = std::move(next);
}

LogCore::LevelHooks LogCore::Hooks() const {
  Guard guard(*this);
  return *hooks_;
}

void LogCore::SetNoLock() { noLock_.store(true, std::memory_order_release); }

void LogCore::SetExitFunc(ExitFunc exit) { exit_ = std::move(exit); }

void LogCore::Exit(int code) const { exit_(code); }

void LogCore::SetClock(Clock clock) { clock_ = std::move(clock); }

void LogCore::SetReportOutput(Output& out) { reports_ = &out; }

Entry LogCore::WithFields(Fields fields) const {
  return Entry(std::const_pointer_cast<LogCore>(shared_from_this())).WithFields(std::move(fields));
}

void LogCore::logMessage(Level level, std::string message) const {
  auto self = std::const_pointer_cast<LogCore>(shared_from_this());
  self->dispatch(Entry(self), level, std::move(message));
}

void LogCore::exitFatal(int code) const { Exit(code); }

void LogCore::dispatch(const Entry& entry, Level level, std::string message) {
  // The caller's entry is never touched: the call works on its own duplicate
  // (same core, time and a copy of the fields).
  Entry dup(entry.Logger);
  dup.Data = entry.Data;
  dup.Time = entry.Time.isZero() ? clock_() : entry.Time;
  dup.Level = level;
  dup.Message = std::move(message);
  dup.Finding = entry.Finding;
  maskEntry(dup);

  // Every hook sees the entry before the core's own write begins, and a hook
  // failure does not prevent that write.
  fireHooks(dup);
  writeOwn(dup);

  if (level == PanicLevel) throw PanicError(std::move(dup));
}

void LogCore::fireHooks(Entry& entry) {
  std::shared_ptr<const LevelHooks> snapshot;
  {
    Guard guard(*this);
    snapshot = hooks_;
  }
  // Hooks run without the lock: a hook may log through this core itself.
  const auto found = snapshot->find(entry.Level);
  if (found == snapshot->end()) return;
  for (const auto& hook : found->second) {
    Result<> fired = hook->Fire(entry);
    if (!fired) {
      report("Failed to fire hook: ", fired.error());
      return;
    }
  }
}

void LogCore::writeOwn(Entry& entry) {
  Guard guard(*this);
  if (out_ == &discardOutput()) return;  // nothing would be seen: no formatting
  entry.Buffer = &scratch_;
  Result<std::string> formatted = formatter_->Format(entry);
  entry.Buffer = nullptr;
  if (!formatted) {
    report("Failed to obtain reader, ", formatted.error());
    return;
  }
  Result<std::size_t> written = out_->write(*formatted);
  if (!written) report("Failed to write to log, ", written.error());
  // Keep the storage for the next own write.
  scratch_ = std::move(*formatted);
  scratch_.clear();
}

void LogCore::report(std::string_view prefix, const orvale::Error& error) {
  std::string text;
  text.reserve(prefix.size() + error.message.size() + 1);
  text += prefix;
  text += error.message;
  text += '\n';
  (void)reports_->write(text);  // a failed report is not reported again
}

}  // namespace orvale::log
