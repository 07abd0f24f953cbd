// What the fuzz harnesses share: the check that stops a run when a property
// breaks, the entry-point glue, and small UTF-8 helpers the properties are
// stated with. The harnesses are compiled twice: as fuzzers (each defines
// the fuzzer's entry point) and, with ORVALE_FUZZ_REPLAY, into the replay
// test, which calls the harness functions directly on every stored input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvale::fuzz {

/// The harnesses: each takes one input, returns 0 and stops the process
/// (trap) when a property does not hold.
int optionParser(const std::uint8_t* data, std::size_t size);
int quote(const std::uint8_t* data, std::size_t size);
int reader(const std::uint8_t* data, std::size_t size);
int rawWriter(const std::uint8_t* data, std::size_t size);

/// Says which property broke and where, then traps: the fuzzer keeps the
/// input as a crasher, the replay test fails on it.
[[noreturn]] inline void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(data), size);
}

/// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4)
/// with its code point in `cp`, or 0 when there is none: overlong forms,
/// surrogates, values above U+10FFFF, stray continuation bytes and cut-off
/// sequences are not well-formed.
inline std::size_t utf8Sequence(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xe0U) == 0xc0) {
    length = 2;
    value = b0 & 0x1fU;
    least = 0x80;
  } else if ((b0 & 0xf0U) == 0xe0) {
    length = 3;
    value = b0 & 0x0fU;
    least = 0x800;
  } else if ((b0 & 0xf8U) == 0xf0) {
    length = 4;
    value = b0 & 0x07U;
    least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xc0U) != 0x80) return 0;
    value = value << 6 | (at(i) & 0x3fU);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  cp = value;
  return length;
}

inline bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t length = utf8Sequence(s, cp);
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

/// Appends code point `cp` (at most U+10FFFF) in UTF-8.
inline void appendUtf8(std::string& out, char32_t cp) {
  const auto put = [&](char32_t bits) { out += static_cast<char>(static_cast<unsigned char>(bits)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xc0U | cp >> 6);
    put(0x80U | (cp & 0x3fU));
  } else if (cp < 0x10000) {
    put(0xe0U | cp >> 12);
    put(0x80U | (cp >> 6 & 0x3fU));
    put(0x80U | (cp & 0x3fU));
  } else {
    put(0xf0U | cp >> 18);
    put(0x80U | (cp >> 12 & 0x3fU));
    put(0x80U | (cp >> 6 & 0x3fU));
    put(0x80U | (cp & 0x3fU));
  }
}

/// The value of `digits` hexadecimal digits of either case at the start of
/// `s`, or -1 when they are not all there.
inline long hexValue(std::string_view s, std::size_t digits) {
  if (s.size() < digits) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = s[i];
    long d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + d;
  }
  return value;
}

}  // namespace orvale::fuzz

/// Stops the run when `cond` is false.
#define ORVALE_FUZZ_CHECK(cond) ((cond) ? void(0) : ::orvale::fuzz::violated(#cond, __FILE__, __LINE__))

/// Defines the fuzzer's entry point over harness `fn`; nothing in the replay
/// build, where four harnesses share one executable.
#ifdef ORVALE_FUZZ_REPLAY
#define ORVALE_FUZZ_ENTRY(fn)
#else
#define ORVALE_FUZZ_ENTRY(fn) \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fn(data, size); }
#endif
