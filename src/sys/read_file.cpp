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
#include <utility>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

using detail::Fd;
using detail::isSpecial;
using detail::notRegular;

// Reads to the end of the file into buf, growing it as needed; the error
// number of a failed read, else 0.
int readRest(int fd, Bytes& buf) {
  for (;;) {
    if (buf.size() == buf.capacity()) buf.reserve(buf.capacity() * 2);
    ssize_t n = ::read(fd, buf.data() + buf.size(), buf.capacity() - buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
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

// Opens the state file for reading. FIFOs, sockets and devices are refused
// before they are opened where the path shows them, and after an open that
// cannot block otherwise: they cannot be read twice, or never end. A
// directory opens, and its read fails.
Result<Fd> openForReading(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) == 0 && isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(fileFailure("open", path, errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("read", path, errno));
  if (isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= memoryCeiling()) {
    return std::unexpected(fileFailure("read", path, ENOMEM));
  }
  return fd;
}

}  // namespace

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

Result<std::optional<Bytes>> readFileIfSame(const std::string& path, std::string_view expected) {
  struct stat st {};
  auto opened = openForReading(path, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  int raw = opened->get();
  // Compare chunk by chunk: a small buffer that stays in cache instead of a
  // second copy of the whole file; an eighth of the file up to 1 MiB, so
  // that a small file's second read costs no large buffer either.
  const std::size_t kChunk = std::min(std::size_t{1} << 20, std::max<std::size_t>(4096, expected.size() / 8 + 1));
  Bytes chunkBuffer(kChunk);
  char* chunk = chunkBuffer.data();
  std::size_t same = 0;
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(raw, chunk, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileFailure("read", path, errno));
    }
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
