// Log levels: seven numbered severities, a lower number more severe. Every
// part of the logging module and its callers compare entries and cores by
// these numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "orvale/error.h"

namespace orvale::log {

/// An unsigned 32-bit severity. Numbers above 6 are representable and print
/// as "unknown".
enum class Level : std::uint32_t {};

inline constexpr Level PanicLevel{0};
inline constexpr Level FatalLevel{1};
inline constexpr Level ErrorLevel{2};
inline constexpr Level WarnLevel{3};
inline constexpr Level InfoLevel{4};
inline constexpr Level DebugLevel{5};
inline constexpr Level TraceLevel{6};

/// The seven levels, most severe first.
inline constexpr std::array<Level, 7> AllLevels{PanicLevel, FatalLevel, ErrorLevel, WarnLevel,
                                                InfoLevel,  DebugLevel, TraceLevel};

/// The level's number.
[[nodiscard]] constexpr std::uint32_t number(Level level) { return static_cast<std::uint32_t>(level); }

/// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown"
/// for any other number. Level 3 is "warning", never "warn".
[[nodiscard]] constexpr std::string_view toString(Level level) {
  constexpr std::array<std::string_view, 7> kTexts{"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  return number(level) < kTexts.size() ? kTexts[number(level)] : std::string_view("unknown");
}

/// Reads a level from its text, ignoring case; "warn" and "warning" both give
/// WarnLevel. Any other text fails with `not a valid log level: "TEXT"`.
[[nodiscard]] Result<Level> ParseLevel(std::string_view text);

}  // namespace orvale::log
