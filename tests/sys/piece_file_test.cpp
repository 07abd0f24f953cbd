// The state file read in pieces: in order, with the digest of each block
// taken as it passes; again at places, where a block another program
// changed since fails the read; and again whole, which tells whether the
// file still holds what the first read gave.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

using orvale::testing::TempDir;
using orvale::testing::writeFile;

constexpr std::size_t kBlock = PieceFile::kBlock;

// `size` bytes that repeat only every 251, so that a block read from the
// wrong place shows.
std::string text(std::size_t size, std::size_t salt = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + salt) % 251);
  return bytes;
}

std::shared_ptr<PieceFile> opened(const std::string& path) {
  auto file = PieceFile::open(path);
  EXPECT_TRUE(file) << file.error().message;
  return file ? *file : nullptr;
}

// Every piece readNext gives, in pieces of at most `piece` bytes, until it
// gives 0; the text of a failure instead.
std::string readAll(PieceFile& file, std::size_t piece) {
  std::string all;
  std::vector<char> buffer(piece);
  for (;;) {
    auto n = file.readNext(buffer.data(), piece);
    if (!n) return "failed: " + n.error().message;
    if (*n > piece) return "gave more than asked";
    if (*n == 0) return all;
    all.append(buffer.data(), *n);
  }
}

// Writes `bytes` over the file at `at` without replacing it: the same inode.
void overwrite(const std::string& path, std::uint64_t at, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string readAt(const PieceFile& file, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  auto r = file.readAt(offset, out.data(), size);
  return r ? out : "failed: " + r.error().message;
}

TEST(PieceFile, ReadNextGivesEveryByteInOrderWhateverThePieces) {
  const std::size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5};
  const std::size_t pieces[] = {1, 7, 4096, kBlock, kBlock + 3, std::size_t{1} << 20};
  TempDir dir;
  const std::string path = dir.file("state.json");
  for (std::size_t size : sizes) {
    const std::string bytes = text(size);
    writeFile(path, bytes);
    for (std::size_t piece : pieces) {
      if (piece == 1 && size > kBlock + 1) continue;  // a read per byte: slow, and the 7s cover it
      SCOPED_TRACE("size " + std::to_string(size) + ", pieces of " + std::to_string(piece));
      auto file = opened(path);
      ASSERT_TRUE(file);
      EXPECT_TRUE(readAll(*file, piece) == bytes);
      EXPECT_EQ(file->size(), size);
      auto same = file->unchanged();
      ASSERT_TRUE(same) << same.error().message;
      EXPECT_TRUE(*same);
      EXPECT_TRUE(readAt(*file, 0, size) == bytes);
      // Once done, done: a later call gives nothing more.
      char more = 0;
      auto n = file->readNext(&more, 1);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 0u);
    }
  }
}

TEST(PieceFile, ReadAtGivesTheBytesOfAnyRange) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  const std::string bytes = text(3 * kBlock + 5);
  writeFile(path, bytes);
  auto file = opened(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(readAll(*file, 5000) == bytes);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
  };
  const Case cases[] = {
      {"nothing", kBlock, 0},
      {"one byte", 17, 1},
      {"across one border", kBlock - 3, 6},
      {"one block exactly", 2 * kBlock, kBlock},
      {"parts of two blocks and one whole", kBlock - 1, kBlock + 2},
      {"from the middle of a block to the end", kBlock + 100, 2 * kBlock - 95},
      {"the short last block", 3 * kBlock, 5},
      {"the last byte", 3 * kBlock + 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(readAt(*file, c.offset, c.size) == bytes.substr(c.offset, c.size));
  }
  EXPECT_EQ(readAt(*file, 3 * kBlock + 4, 2), "failed: read " + path + ": past the bytes read so far");
  EXPECT_EQ(readAt(*file, 4 * kBlock, 0), "failed: read " + path + ": past the bytes read so far");
}

TEST(PieceFile, AChangeInATouchedBlockFailsTheReadAndOneElsewhereDoesNot) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  const std::string bytes = text(3 * kBlock + 5);
  const std::string changed = "failed: " + changedSinceRead("read", path).message;
  EXPECT_EQ(changed, "failed: read " + path + ": the file was changed by another program since it was read");
  struct Case {
    const char* name;
    std::uint64_t changedAt;  // one byte, in place
    std::uint64_t offset;
    std::size_t size;
    bool fails;
  };
  const Case cases[] = {
      {"in the range", kBlock + 10, kBlock + 5, 10, true},
      {"in the block, outside the range", kBlock + 9000, kBlock + 5, 10, true},
      {"in a block the range covers whole", 2 * kBlock + 1, kBlock, 2 * kBlock, true},
      {"in the short last block", 3 * kBlock + 4, 3 * kBlock, 1, true},
      {"in the next block", 2 * kBlock, kBlock + 5, 10, false},
      {"in the block before", kBlock - 1, kBlock, kBlock, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, bytes);
    auto file = opened(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(readAll(*file, 1 << 20) == bytes);
    overwrite(path, c.changedAt, std::string(1, static_cast<char>(bytes[c.changedAt] ^ 1)));
    EXPECT_EQ(readAt(*file, c.offset, c.size), c.fails ? changed : bytes.substr(c.offset, c.size));
  }
}

TEST(PieceFile, ABlockGivenInPartIsCheckedOverThePartGiven) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  const std::string bytes = text(2 * kBlock);
  writeFile(path, bytes);
  auto file = opened(path);
  ASSERT_TRUE(file);
  std::string first(kBlock + 10, '\0');
  std::size_t got = 0;
  while (got < first.size()) {
    auto n = file->readNext(first.data() + got, first.size() - got);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 0u);
    got += *n;
  }
  // A change past what was given leaves the given part as it was.
  overwrite(path, kBlock + 20, "X");
  EXPECT_TRUE(readAt(*file, kBlock + 2, 8) == bytes.substr(kBlock + 2, 8));
  // The block just checked is kept: read again, it gives what was given.
  overwrite(path, kBlock + 3, "X");
  EXPECT_TRUE(readAt(*file, kBlock + 8, 2) == bytes.substr(kBlock + 8, 2));
  // Once another block took its place, it is read and checked again.
  EXPECT_TRUE(readAt(*file, 5, 2) == bytes.substr(5, 2));
  EXPECT_EQ(readAt(*file, kBlock + 8, 2), "failed: " + changedSinceRead("read", path).message);
}

TEST(PieceFile, UnchangedTellsAChangeAGrowthAndACut) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  const std::string bytes = text(3 * kBlock + 5);
  struct Case {
    const char* name;
    std::string after;  // what the file holds after the first read, in place
    bool same;
  };
  std::string oneByte = bytes;
  oneByte[2 * kBlock + 7] = static_cast<char>(oneByte[2 * kBlock + 7] ^ 0x40);
  std::string swapped = bytes;  // two stripes of 64 bytes exchanged in one block
  swapped.replace(0, 64, bytes, 128, 64);
  swapped.replace(128, 64, bytes, 0, 64);
  const Case cases[] = {
      {"untouched", bytes, true},
      {"a byte changed", oneByte, false},
      {"two stripes exchanged", swapped, false},
      {"grown by a byte", bytes + "x", false},
      {"grown by a block", bytes + text(kBlock, 3), false},
      {"cut by a byte", bytes.substr(0, bytes.size() - 1), false},
      {"cut to whole blocks", bytes.substr(0, 3 * kBlock), false},
      {"emptied", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, bytes);
    auto file = opened(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(readAll(*file, 3000) == bytes);
    overwrite(path, 0, c.after);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.after.size())), 0);
    auto same = file->unchanged();
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(*same, c.same);
  }
}

TEST(PieceFile, UnchangedIsFalseWhileTheFileIsNotReadToItsEnd) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  writeFile(path, text(kBlock + 1));
  auto file = opened(path);
  ASSERT_TRUE(file);
  std::string piece(kBlock, '\0');
  ASSERT_TRUE(file->readNext(piece.data(), piece.size()));
  auto same = file->unchanged();
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST(PieceFile, AFileReplacedByARenameIsStillReadFromTheOneOpenedButIsNotTheSame) {
  TempDir dir;
  const std::string path = dir.file("state.json");
  const std::string bytes = text(2 * kBlock + 9);
  writeFile(path, bytes);
  auto file = opened(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(readAll(*file, 1 << 16) == bytes);
  const std::string other = dir.file("other.json");
  writeFile(other, text(2 * kBlock + 9, 1));
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_TRUE(readAt(*file, kBlock - 4, 20) == bytes.substr(kBlock - 4, 20));
  // But the path names another file now: not the one read.
  auto same = file->unchanged();
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST(PieceFile, WhatReadFileRefusesIsRefusedAlike) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir.file("missing.json");
  for (const std::string& path : {fifo, missing}) {
    SCOPED_TRACE(path);
    auto whole = readFile(path);
    ASSERT_FALSE(whole);
    auto file = PieceFile::open(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, whole.error().message);
  }
  EXPECT_EQ(PieceFile::open(fifo).error().message, "open " + fifo + ": not a regular file");

  // A directory opens; its read fails as readFile's does.
  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  auto whole = readFile(folder);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "read " + folder + ": is a directory");
  auto file = opened(folder);
  ASSERT_TRUE(file);
  char piece[16];
  auto n = file->readNext(piece, sizeof piece);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, whole.error().message);
  auto same = file->unchanged();
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message, whole.error().message);
}

TEST(BlockDigest, TheSameInPiecesOfAnySizeAsAtOnce) {
  const std::string bytes = text(kBlock);
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1000}, kBlock}) {
    const std::uint64_t once = BlockDigest::of(bytes.data(), length);
    for (std::size_t piece : {1u, 3u, 64u, 100u}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      BlockDigest digest;
      for (std::size_t at = 0; at < length; at += piece) digest.add(bytes.data() + at, std::min(piece, length - at));
      EXPECT_EQ(digest.value(), once);
    }
  }
}

// Runs the test's body with the digests taken by the portable code.
struct PortableDigests {
  PortableDigests() { BlockDigest::portableOnly() = true; }
  ~PortableDigests() { BlockDigest::portableOnly() = false; }
  PortableDigests(const PortableDigests&) = delete;
  PortableDigests& operator=(const PortableDigests&) = delete;
};

TEST(BlockDigest, EveryBitAndTheLengthCount) {
  // A bit flipped anywhere in a block (each place of a stripe, each lane,
  // the short tail), and zeros added at the end, each give another digest,
  // with the wide code and the portable one.
  std::string bytes = text(1000);
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "wide where the processor has it");
    std::optional<PortableDigests> only;
    if (portable) only.emplace();
    const std::uint64_t before = BlockDigest::of(bytes.data(), bytes.size());
    for (std::size_t at : {0u, 7u, 8u, 63u, 64u, 500u, 959u, 960u, 999u}) {
      for (int bit : {0, 3, 7}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
        EXPECT_NE(BlockDigest::of(flipped.data(), flipped.size()), before) << "byte " << at << ", bit " << bit;
      }
    }
    std::string padded = bytes + std::string(8, '\0');
    EXPECT_NE(BlockDigest::of(padded.data(), padded.size()), before);
    padded = bytes + std::string(1, '\0');
    EXPECT_NE(BlockDigest::of(padded.data(), padded.size()), before);
  }
}

TEST(BlockDigest, TheWideCodeGivesThePortableCodesDigests) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") == 0) GTEST_SKIP() << "the processor has no AVX2";
#else
  GTEST_SKIP() << "only x86-64 has the wide code";
#endif
  // Every byte value, in every lane, with carries out of each half of a word.
  std::string bytes(kBlock, '\0');
  std::uint64_t state = 0x243f6a8885a308d3;
  for (char& c : bytes) {
    state = state * 6364136223846793005 + 1442695040888963407;
    c = static_cast<char>(state >> 56);
  }
  for (std::size_t length : {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{1000}, kBlock}) {
    const std::uint64_t wide = BlockDigest::of(bytes.data(), length);
    PortableDigests only;
    EXPECT_EQ(BlockDigest::of(bytes.data(), length), wide) << length << " bytes";
  }
}

}  // namespace
}  // namespace orvale::sys
