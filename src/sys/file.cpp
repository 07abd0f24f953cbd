#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "sys/sys.h"

namespace orvale::sys {
namespace {

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing that was written
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

int writeAllAt(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  off_t at = 0;
  while (left > 0) {
    ssize_t n = ::pwrite(fd, p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The file behind an open descriptor, links resolved; empty when unknown.
std::string pathOf(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return {};
  out.resize(static_cast<std::size_t>(n));
  if (out.front() != '/' || out.ends_with(" (deleted)")) return {};
  return out;
}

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

enum class Replace { done, failed, notPossible };

// Writes the text to a fresh temporary file beside the target, gives it the
// target's permission bits, owner and group, and renames it over the target.
// The rename is atomic: readers and a crash of this process see the old text
// or the new one, never a mix. The new file is not flushed to the device
// first: a flush costs more than the whole rest of a run, and the common
// Linux file systems (ext4 by default, btrfs) order a rename over an
// existing file after the new file's data.
// notPossible when the replacement would change what others see or cannot be
// prepared; the target is then still untouched.
Replace replaceAtomically(int fd, const struct stat& st, std::string_view text, int& err) {
  if (st.st_nlink != 1 || !S_ISREG(st.st_mode)) return Replace::notPossible;
  std::string target = pathOf(fd);
  if (target.empty()) return Replace::notPossible;
  std::string::size_type slash = target.rfind('/');
  std::string tmpl = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".tmp-XXXXXX";
  int tfd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (tfd < 0) return Replace::notPossible;
  Fd tmp(tfd);
  auto discard = [&] { ::unlink(tmpl.c_str()); };
  if (::fchown(tfd, st.st_uid, st.st_gid) != 0 || ::fchmod(tfd, st.st_mode & 07777) != 0) {
    discard();
    return Replace::notPossible;
  }
  if (int w = writeAllAt(tfd, text); w != 0) {
    err = w;
    discard();
    return Replace::failed;
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    err = errno;
    discard();
    return Replace::failed;
  }
  return Replace::done;
}

// Writes over the file itself: the space is reserved first, so that a full
// disk or a used-up quota fails before a byte changes; then the text goes in
// from offset 0 and the file is cut to its length.
int writeInPlace(int fd, std::string_view text) {
  if (text.size() > 0) {
    int r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size()));
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  }
  if (int w = writeAllAt(fd, text); w != 0) return w;
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
  return 0;
}

}  // namespace

Result<Bytes> readFile(const std::string& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(fileFailure("open", path, errno));
  Fd fd(raw);
  struct stat st {};
  std::size_t guess = 0;
  if (::fstat(raw, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) guess = static_cast<std::size_t>(st.st_size);
  // One byte more than the size says, so that the end is seen by a short
  // read instead of a second full-size buffer; files whose size reads as 0
  // (/proc) grow the buffer as they go.
  Bytes buf(guess + 1 < 4096 ? 4096 : guess + 1);
  if (int err = readRest(raw, buf); err != 0) return std::unexpected(fileFailure("read", path, err));
  return buf;
}

Result<std::optional<Bytes>> readFileIfSame(const std::string& path, std::string_view expected) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(fileFailure("open", path, errno));
  Fd fd(raw);
  // Compare chunk by chunk: a small buffer that stays in cache instead of a
  // second copy of the whole file.
  const std::size_t kChunk = std::min(std::size_t{1} << 20, std::max<std::size_t>(4096, expected.size() + 1));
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

Result<> saveFile(const std::string& path, std::string_view text) {
  // A write beyond the file-size limit must fail with EFBIG like any other
  // write, not end the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // No O_TRUNC: an open failure must leave the file as it was.
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (raw < 0) return std::unexpected(fileFailure("open", path, errno));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(raw, &st) != 0) return std::unexpected(fileFailure("write", path, errno));
  int err = 0;
  switch (replaceAtomically(raw, st, text, err)) {
    case Replace::done:
      return {};
    case Replace::failed:
      return std::unexpected(fileFailure("write", path, err));
    case Replace::notPossible:
      break;
  }
  if (int w = writeInPlace(raw, text); w != 0) return std::unexpected(fileFailure("write", path, w));
  return {};
}

}  // namespace orvale::sys
