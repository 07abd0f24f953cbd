// The fetch of an attribute's value whose size is asked first: one call
// where the guess holds it, asked again where the value grew between the
// size and the fetch, and an empty value with the error number on failure.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/file_internal.h"

namespace orvale::sys::detail {
namespace {

TEST(FetchSized, AsksAgainOnlyWhereTheValueDoesNotFit) {
  struct Case {
    const char* name;
    std::size_t guess;
    // What the attribute holds at each call, in order; none: absent.
    std::vector<std::optional<std::string>> held;
    std::size_t calls;
    int err;
    std::string value;
  };
  const Case cases[] = {
      {"size, then value", 0, {"abcd", "abcd"}, 2, 0, "abcd"},
      {"empty value: the size says all", 0, {""}, 1, 0, ""},
      {"grew between size and fetch", 0, {"abcd", "abcdefgh", "abcdefgh", "abcdefgh"}, 4, 0, "abcdefgh"},
      {"the guess holds it", 64, {"abcd"}, 1, 0, "abcd"},
      {"longer than the guess", 2, {"abcd", "abcd", "abcd"}, 3, 0, "abcd"},
      {"absent", 0, {std::nullopt}, 1, ENODATA, ""},
      {"absent, with a guess", 64, {std::nullopt}, 1, ENODATA, ""},
      {"removed between size and fetch", 0, {"abcd", std::nullopt}, 2, ENODATA, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    auto get = [&](char* buffer, std::size_t size) -> ssize_t {
      const std::optional<std::string>& now = c.held.at(calls++);
      if (!now || (buffer != nullptr && size < now->size())) {
        errno = now ? ERANGE : ENODATA;
        return -1;
      }
      if (buffer == nullptr) return static_cast<ssize_t>(now->size());
      std::copy(now->begin(), now->end(), buffer);
      return static_cast<ssize_t>(now->size());
    };
    std::vector<char> out = {'o', 'l', 'd'};
    EXPECT_EQ(fetchSized(get, out, c.guess), c.err);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.value);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace orvale::sys::detail
