// The retry of an interrupted call: made again only while it fails with
// EINTR, and its last result and error number handed back as they are.
#include <cerrno>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "sys/fd.h"

namespace orvale::sys {
namespace {

struct Outcome {
  long result;
  int err;  // set where result is -1
};

TEST(RetryInterrupted, OnlyAnInterruptedCallIsMadeAgain) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;  // one per call, in order
    std::size_t calls;
    long result;
    int err;
  };
  const Case cases[] = {
      {"done at once", {{5, 0}}, 1, 5, 0},
      {"interrupted twice, then done", {{-1, EINTR}, {-1, EINTR}, {7, 0}}, 3, 7, 0},
      {"interrupted, then failed", {{-1, EINTR}, {-1, EIO}, {3, 0}}, 2, -1, EIO},
      {"failed at once", {{-1, ENOSPC}, {3, 0}}, 1, -1, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    errno = 0;
    const long got = retryInterrupted([&] {
      const Outcome& o = c.outcomes[calls++];
      if (o.result == -1) errno = o.err;
      return o.result;
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(got, c.result);
    if (c.result == -1) {
      EXPECT_EQ(errno, c.err);
    }
  }
}

}  // namespace
}  // namespace orvale::sys
