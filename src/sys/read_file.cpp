// Reading the state file: whole, or compared with what an earlier read gave,
// refusing at once what cannot be read twice or never ends, and a file
// larger than the memory the process could ever get.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

using detail::hasSecondProcessor;

// Reads to the end of the file into buf, growing it as needed; the error
// number of a failed read, else 0.
int readRest(int fd, Bytes& buf) {
  for (;;) {
    if (buf.size() == buf.capacity()) buf.reserve(buf.capacity() * 2);
    ssize_t n = retryInterrupted([&] { return ::read(fd, buf.data() + buf.size(), buf.capacity() - buf.size()); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    buf.resize(buf.size() + static_cast<std::size_t>(n));
  }
}

// The most memory the process could ever get: the machine's memory and swap,
// or less under an address-space limit. A file larger than this cannot be
// held, however long the read goes on.
std::uint64_t memoryCeiling() {
  std::uint64_t ceiling = UINT64_MAX;
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    ceiling = (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    ceiling = std::min<std::uint64_t>(ceiling, limit.rlim_cur);
  }
  return ceiling;
}

Result<Fd> openForReading(const std::string& path, struct stat& st) { return detail::openForReading(path, st, true); }

// The bytes of the file from `from` to `to` equal those of `expected` there,
// read through a buffer of `chunk` bytes; false on any difference, a short
// file or a failed read (the caller then reads the file again in order,
// which reports the failure).
bool sameRange(int fd, std::string_view expected, std::size_t from, std::size_t to, std::size_t chunk) {
  Bytes buffer(chunk);
  while (from < to) {
    const std::size_t want = std::min(chunk, to - from);
    ssize_t n = retryInterrupted([&] { return ::pread(fd, buffer.data(), want, static_cast<off_t>(from)); });
    if (n <= 0) return false;
    const auto got = static_cast<std::size_t>(n);
    if (std::memcmp(buffer.data(), expected.data() + from, got) != 0) return false;
    from += got;
  }
  return true;
}

// A large file of the expected size is compared in two halves at once, the
// second on a thread of its own: true when every byte is the same and the
// file ends there. False says only that the halves did not both match (or
// no thread could be had): the file is then compared in order.
bool sameInHalves(int fd, const struct stat& st, std::string_view expected, std::size_t chunk) {
  constexpr std::size_t kHalvesFrom = std::size_t{16} << 20;
  if (expected.size() < kHalvesFrom || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != expected.size() || !hasSecondProcessor()) {
    return false;
  }
  const std::size_t half = expected.size() / 2;
  bool secondSame = false;
  std::thread second;
  try {
    second = std::thread([&] {
      try {
        secondSame = sameRange(fd, expected, half, expected.size(), chunk);
      } catch (const std::bad_alloc&) {
        secondSame = false;
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  bool firstSame = false;
  try {
    firstSame = sameRange(fd, expected, 0, half, chunk);
  } catch (const std::bad_alloc&) {
    firstSame = false;
  }
  second.join();
  if (!firstSame || !secondSame) return false;
  char after = 0;
  return retryInterrupted([&] { return ::pread(fd, &after, 1, static_cast<off_t>(expected.size())); }) == 0;
}

}  // namespace

// FIFOs, sockets and devices are refused before they are opened where the
// path shows them, and after an open that cannot block otherwise: they
// cannot be read twice, or never end. A directory opens, and its read fails.
Result<Fd> detail::openForReading(const std::string& path, struct stat& st, bool wholeInMemory) {
  if (::stat(path.c_str(), &st) == 0 && isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(fileFailure("open", path, errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("read", path, errno));
  if (isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
  if (wholeInMemory && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= memoryCeiling()) {
    return std::unexpected(fileFailure("read", path, ENOMEM));
  }
  return fd;
}

Result<Bytes> readFile(const std::string& path) {
  struct stat st {};
  auto opened = openForReading(path, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  int raw = opened->get();
  std::size_t guess = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) guess = static_cast<std::size_t>(st.st_size);
  // One byte more than the size says, so that the end is seen by a short
  // read instead of a second full-size buffer; files whose size reads as 0
  // (/proc) grow the buffer as they go.
  Bytes buf(guess + 1 < 4096 ? 4096 : guess + 1);
  if (int err = readRest(raw, buf); err != 0) return std::unexpected(fileFailure("read", path, err));
  return buf;
}

ReadAhead::~ReadAhead() {
  if (thread_.joinable()) {
    stopping_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
}

Result<bool> ReadAhead::start(const std::string& path) {
  // Files from this size up: below it the read is over in a few
  // milliseconds and a thread would cost more than it saves.
  constexpr std::size_t kAheadFrom = std::size_t{4} << 20;
  struct stat st {};
  auto opened = openForReading(path, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < kAheadFrom || !hasSecondProcessor()) {
    return false;
  }
  path_ = path;
  size_ = static_cast<std::size_t>(st.st_size);
  // One byte more than the size, as readFile; the pages are made by the
  // thread as it reads into them, not here.
  bytes_ = Bytes(size_ + 1, false);
  fd_ = std::move(*opened);
  try {
    thread_ = std::thread([this] { readPieces(); });
  } catch (const std::system_error&) {
    bytes_ = Bytes();
    fd_.reset();
    return false;
  }
  return true;
}

void ReadAhead::readPieces() {
  // Pieces of a few MiB: each is there soon after the last, and a reader
  // waiting for one is woken a few hundred times for a large file.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  std::size_t at = 0;
  while (at < size_ && !stopping_.load(std::memory_order_relaxed)) {
    const std::size_t want = std::min(kPiece, size_ - at);
    bytes_.makePages(at, at + want);
    ssize_t n = retryInterrupted([&] { return ::read(fd_.get(), bytes_.data() + at, want); });
    if (n < 0) {
      err_ = errno;
      break;
    }
    if (n == 0) {
      short_ = true;
      break;
    }
    at += static_cast<std::size_t>(n);
    arrived_.store(at, std::memory_order_release);
    arrived_.notify_all();
  }
  if (at < size_ && err_ == 0) short_ = true;
  // Whatever ended the read, a reader waiting for more is let go.
  arrived_.store(size_, std::memory_order_release);
  arrived_.notify_all();
}

std::size_t ReadAhead::waitFor(std::size_t count) {
  count = std::min(count, size_);
  std::size_t there = arrived_.load(std::memory_order_acquire);
  while (there < count) {
    arrived_.wait(there, std::memory_order_acquire);
    there = arrived_.load(std::memory_order_acquire);
  }
  return there;
}

Result<Bytes> ReadAhead::finish() {
  if (thread_.joinable()) thread_.join();
  if (err_ != 0) return std::unexpected(fileFailure("read", path_, err_));
  whole_ = !short_;
  if (short_) {
    // The file ended early: the bytes before its end are what it holds.
    // Read from the start again, in order, as readFile does.
    Bytes buf(size_ + 1);
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::unexpected(fileFailure("read", path_, errno));
    if (int err = readRest(fd_.get(), buf); err != 0) return std::unexpected(fileFailure("read", path_, err));
    return buf;
  }
  bytes_.resize(size_);
  if (int err = readRest(fd_.get(), bytes_); err != 0) return std::unexpected(fileFailure("read", path_, err));
  if (bytes_.size() != size_) whole_ = false;
  return std::move(bytes_);
}

Result<std::optional<Bytes>> readFileIfSame(const std::string& path, std::string_view expected) {
  struct stat st {};
  auto opened = openForReading(path, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  int raw = opened->get();
  // Compare chunk by chunk: a small buffer that stays in cache instead of a
  // second copy of the whole file; an eighth of the file up to 1 MiB, so
  // that a small file's second read costs no large buffer either.
  const std::size_t kChunk = std::min(std::size_t{1} << 20, std::max<std::size_t>(4096, expected.size() / 8 + 1));
  if (sameInHalves(raw, st, expected, kChunk)) return std::optional<Bytes>();
  Bytes chunkBuffer(kChunk);
  char* chunk = chunkBuffer.data();
  std::size_t same = 0;
  std::size_t got = 0;
  for (;;) {
    ssize_t n = retryInterrupted([&] { return ::read(raw, chunk, kChunk); });
    if (n < 0) return std::unexpected(fileFailure("read", path, errno));
    got = static_cast<std::size_t>(n);
    if (got == 0) {
      if (same == expected.size()) return std::optional<Bytes>();
      break;
    }
    if (same + got > expected.size() || std::memcmp(chunk, expected.data() + same, got) != 0) break;
    same += got;
  }
  // The file differs: its bytes are the identical prefix, the chunk in hand
  // and whatever follows.
  Bytes buf(same + got + kChunk);
  std::memcpy(buf.data(), expected.data(), same);
  std::memcpy(buf.data() + same, chunk, got);
  buf.resize(same + got);
  if (got == 0) return std::optional<Bytes>(std::move(buf));
  if (int err = readRest(raw, buf); err != 0) return std::unexpected(fileFailure("read", path, err));
  return std::optional<Bytes>(std::move(buf));
}

}  // namespace orvale::sys
