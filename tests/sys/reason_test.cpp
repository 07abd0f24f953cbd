#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "sys/sys.h"

namespace orvale::sys {
namespace {

struct Case {
  int errnum;
  const char* reason;
};

// The store's table, verbatim ("disc quota exceeded" is relied on); another
// number reads as the system's text in lower case; an unknown one as
// "errno N".
constexpr Case kCases[] = {
    {ENOENT, "no such file or directory"},
    {EACCES, "permission denied"},
    {EISDIR, "is a directory"},
    {ENOTDIR, "not a directory"},
    {ENAMETOOLONG, "file name too long"},
    {ELOOP, "too many levels of symbolic links"},
    {EROFS, "read-only file system"},
    {ENOSPC, "no space left on device"},
    {EDQUOT, "disc quota exceeded"},
    {EFBIG, "file too large"},
    {EIO, "input/output error"},
    {EMFILE, "too many open files"},
    {ENFILE, "too many open files in system"},
    {ENOMEM, "cannot allocate memory"},
    {EXDEV, "invalid cross-device link"},
    {EPERM, "operation not permitted"},
    {0, "errno 0"},
    {4095, "errno 4095"},
    {-3, "errno -3"},
};

TEST(Reason, TableSystemTextAndUnknownNumbers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(reason(c.errnum), c.reason);
  }
}

TEST(Reason, FileFailureText) {
  EXPECT_EQ(fileFailure("write", "dir/state.json", ENOSPC).message, "write dir/state.json: no space left on device");
}

}  // namespace
}  // namespace orvale::sys
