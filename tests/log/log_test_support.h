// Fakes shared by the log module's tests: a fixed zone, fixed instants and a
// hook that records what it sees.
#pragma once

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvale/log/core.h"

namespace orvale::log::testing {

/// 5 March 2024, 14:07:09.123456789 in CET (13:07:09 UTC).
inline constexpr Instant kAt{1709644029, 123456789};

/// Sets TZ for the life of the object and restores the previous value.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

/// Records the entries it receives, without their core (under a lock: hooks
/// may fire on several threads), and answers with a failure when one is set.
class RecordingHook final : public Hook {
 public:
  explicit RecordingHook(std::vector<Level> levels, std::string name = "", std::vector<std::string>* order = nullptr)
      : levels_(std::move(levels)), name_(std::move(name)), order_(order) {}

  [[nodiscard]] std::vector<Level> Levels() override {
    ++levelsAsked;
    return levels_;
  }
  [[nodiscard]] Result<> Fire(Entry& entry) override {
    std::lock_guard lock(mu_);
    entries_.push_back(entry);
    entries_.back().Logger.reset();  // the core owns this hook: no cycle
    bufferSeen_ = bufferSeen_ || entry.Buffer != nullptr;
    if (order_ != nullptr) order_->push_back(name_);
    if (failure) return std::unexpected(*failure);
    return {};
  }

  [[nodiscard]] std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  [[nodiscard]] std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.Message);
    return out;
  }
  [[nodiscard]] bool bufferSeen() const {
    std::lock_guard lock(mu_);
    return bufferSeen_;
  }

  std::optional<orvale::Error> failure;
  int levelsAsked = 0;

 private:
  std::vector<Level> levels_;
  std::string name_;
  std::vector<std::string>* order_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  bool bufferSeen_ = false;
};

inline std::vector<Level> allLevels() { return {AllLevels.begin(), AllLevels.end()}; }

/// An entry of a throwaway core at `level` with `message` and `time`, for
/// formatter tables.
inline Entry makeEntry(Level level, std::string message, Fields data = {}, Instant time = kAt) {
  Entry e(LogCore::create());
  e.Level = level;
  e.Message = std::move(message);
  e.Data = std::move(data);
  e.Time = time;
  return e;
}

}  // namespace orvale::log::testing
