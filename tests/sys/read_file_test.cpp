// Reading a large file: ahead, on a thread of its own, while its bytes are
// worked on as they arrive; and the second read, which compares a large
// file of the same size in two halves at once, where any difference,
// wherever it lies, gives the file's own bytes, as the comparison in order
// does.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

using orvale::testing::TempDir;
using orvale::testing::writeFile;

// `size` bytes of text that repeat only every 23.
std::string largeText(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// A 9 MiB file being read ahead: only where the process has a second
// processor, as the reader refuses to start its thread on one.
class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detail::hasSecondProcessor()) GTEST_SKIP() << "needs a second processor (the reader starts no thread on one)";
    writeFile(path_, text_);
    auto started = ahead_.start(path_);
    ASSERT_TRUE(started);
    ASSERT_TRUE(*started);
    ASSERT_EQ(ahead_.text().size(), text_.size());
  }

  const std::string text_ = largeText(std::size_t{9} << 20);
  TempDir dir_;
  const std::string path_ = dir_.file("state.json");
  ReadAhead ahead_;
};

TEST_F(ReadAheadTest, BytesAreReadAsTheyArrive) {
  // Only what has arrived is read, in steps smaller than the thread's pieces.
  std::size_t at = 0;
  bool same = true;
  while (at < text_.size()) {
    const std::size_t there = ahead_.waitFor(at + 100'000);
    ASSERT_GE(there, std::min(at + 100'000, text_.size()));
    same = same && ahead_.text().substr(at, there - at) == std::string_view(text_).substr(at, there - at);
    at = there;
  }
  EXPECT_TRUE(same);
  auto bytes = ahead_.finish();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(ahead_.whole());
  EXPECT_TRUE(bytes->view() == std::string_view(text_));
}

TEST_F(ReadAheadTest, AFileLongerThanItsSizeSaidIsReadWholeAndSaysSo) {
  // Past the size seen at the start: the thread never reads there.
  std::ofstream(path_, std::ios::binary | std::ios::app) << "tail";
  auto bytes = ahead_.finish();
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(ahead_.whole());
  EXPECT_TRUE(bytes->view() == std::string_view(text_ + "tail"));
}

TEST_F(ReadAheadTest, AFileCutWhileItIsReadIsReadAgain) {
  // Cut while the thread reads: either it had read every byte first, or it
  // met the end early and the file is read again from its start.
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  auto bytes = ahead_.finish();
  ASSERT_TRUE(bytes);
  if (ahead_.whole()) {
    EXPECT_TRUE(bytes->view() == std::string_view(text_));
  } else {
    EXPECT_EQ(bytes->size(), 0u);
  }
}

// Keeps the calling thread on the first processor it may run on for the
// guard's life, as `taskset -c 0` keeps a whole process.
class OneProcessor {
 public:
  OneProcessor() {
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) std::abort();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE}; ++cpu) {
      if (CPU_ISSET(cpu, &allowed_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) std::abort();
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  ~OneProcessor() { (void)::sched_setaffinity(0, sizeof allowed_, &allowed_); }

 private:
  cpu_set_t allowed_{};
};

TEST(ReadAhead, OnOneProcessorALargeFileIsReadWholeInstead) {
  // The thread is refused, and the whole-file read the caller falls back on
  // gives the same bytes.
  TempDir dir;
  const std::string path = dir.file("state.json");
  const std::string text = largeText(std::size_t{9} << 20);
  writeFile(path, text);
  const OneProcessor pinned;
  ASSERT_FALSE(detail::hasSecondProcessor());
  ReadAhead ahead;
  auto started = ahead.start(path);
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
  auto bytes = readFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->view() == std::string_view(text));
}

TEST(ReadAhead, SmallMissingAndSpecialFiles) {
  TempDir dir;
  const std::string small = dir.file("small.json");
  writeFile(small, "{}");
  ReadAhead smallAhead;
  auto started = smallAhead.start(small);
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);  // read with readFile instead

  ReadAhead missing;
  started = missing.start(dir.file("missing.json"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "open " + dir.file("missing.json") + ": no such file or directory");

  ReadAhead folder;
  started = folder.start(dir.file(""));
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
}

TEST(ReadFileIfSame, ALargeFileIsComparedWhole) {
  // Over the size from which the halves are compared at once, and odd.
  std::string expected = largeText((std::size_t{17} << 20) + 1);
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
