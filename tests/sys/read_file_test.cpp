// The second read of a file: a large file of the same size is compared in
// two halves at once, and any difference, wherever it lies, gives the
// file's own bytes, as the comparison in order does.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

using orvale::testing::TempDir;
using orvale::testing::writeFile;

TEST(ReadFileIfSame, ALargeFileIsComparedWhole) {
  // Over the size from which the halves are compared at once, and odd.
  std::string expected(std::size_t{17} << 20, '\0');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 23);
  expected.back() = '!';
  const std::size_t half = expected.size() / 2;
  struct Case {
    const char* name;
    std::string file;
  };
  const auto changedAt = [&](std::size_t at) {
    std::string file = expected;
    file[at] = '#';
    return file;
  };
  const Case cases[] = {
      {"first byte", changedAt(0)},
      {"last byte of the first half", changedAt(half - 1)},
      {"first byte of the second half", changedAt(half)},
      {"last byte", changedAt(expected.size() - 1)},
      {"one byte longer", expected + "x"},
      {"one byte shorter", expected.substr(0, expected.size() - 1)},
      {"empty", ""},
  };
  TempDir dir;
  const std::string path = dir.file("state.json");
  writeFile(path, expected);
  auto same = readFileIfSame(path, expected);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  for (const Case& c : cases) {
    writeFile(path, c.file);
    auto read = readFileIfSame(path, expected);
    ASSERT_TRUE(read) << c.name;
    ASSERT_TRUE(read->has_value()) << c.name;
    // Compared as views, so that a failure does not print 17 MiB.
    EXPECT_TRUE((*read)->view() == std::string_view(c.file)) << c.name;
  }
}

}  // namespace
}  // namespace orvale::sys
