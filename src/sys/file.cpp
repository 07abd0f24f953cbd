#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/sys.h"

namespace orvale::sys {
namespace {

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing that was written
    fd_ = fd;
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The replacement path's answer when the file must be written in place: a
// replacement would change what others see of it. Error numbers are > 0.
constexpr int kInPlace = -1;

// The answer when the path no longer names the file opened for the save:
// another program replaced, moved or removed it meanwhile. The save starts
// again on what the path names now, as the later of two renames would win.
constexpr int kReplaced = -3;

// Settable file flags that a replacement carries over. Immutable and
// append-only are left out: a file that has them cannot be opened for
// writing, and a temporary file that had them could not be filled.
constexpr int kCarriedFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

int writeAllAt(int fd, std::string_view bytes, off_t at) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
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

// Reads up to `size` bytes from offset 0; the count read, or -errno.
ssize_t readAllAt(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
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

bool isSpecial(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

Error notRegular(const std::string& path) { return Error{"open " + path + ": not a regular file"}; }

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

// An error number that says a replacement cannot carry something over, or
// cannot be made here: the file is then written in place. Others fail the
// save.
int inPlaceOr(int err) {
  return err == EPERM || err == EACCES || err == EOPNOTSUPP || err == ENOTTY || err == EINVAL ? kInPlace : err;
}

// "dir/name" into "dir" and "name"; "name" into "." and "name".
void splitPath(std::string_view p, std::string& dir, std::string& base) {
  std::string_view::size_type slash = p.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view(".")
                            : slash == 0                    ? p.substr(0, 1)
                                                            : p.substr(0, slash);
  dir.assign(folder.data(), folder.size());
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  base.assign(name.data(), name.size());
}

// The folder that holds the open file and the file's name in it, found by
// following the path's symbolic links one at a time from descriptors, so
// neither a long path nor a long name matters. The entry found must be the
// open file itself: kReplaced when the path names another file or none.
int openFolder(const std::string& path, const struct stat& st, Fd& folder, std::string& name) {
  std::string dir;
  splitPath(path, dir, name);
  Fd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return inPlaceOr(errno);
  std::string link(PATH_MAX, '\0');
  for (int hops = 0;; ++hops) {
    struct stat entry {};
    if (::fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? kReplaced : inPlaceOr(errno);
    }
    if (!S_ISLNK(entry.st_mode)) {
      if (entry.st_dev != st.st_dev || entry.st_ino != st.st_ino) return kReplaced;
      break;
    }
    if (hops == 40) return ELOOP;
    ssize_t n = ::readlinkat(at.get(), name.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return kInPlace;
    splitPath(std::string_view(link.data(), static_cast<std::size_t>(n)), dir, name);
    Fd next(::openat(at.get(), dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) return inPlaceOr(errno);
    at = std::move(next);
  }
  // A readable descriptor: the folder's flags and its flush need one.
  folder.reset(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return inPlaceOr(errno);
  return 0;
}

// Whether a new name can be made in the folder and renamed over the file,
// asked before anything is created: write access, no append-only or
// immutable flag, and, in a folder with the sticky bit, the right to replace
// another user's file.
int folderTakesNewNames(int folder, const struct stat& st) {
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return inPlaceOr(errno == EROFS ? EACCES : errno);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    return kInPlace;
  }
  struct stat fs {};
  if (::fstat(folder, &fs) != 0) return errno;
  uid_t me = ::geteuid();
  if ((fs.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && fs.st_uid != me) return kInPlace;
  return 0;
}

// The start of every temporary file's name for this target: short whatever
// the target's name (at most 32 of its bytes), and naming the whole name by
// its hash. It stays the same from save to save (the file's identity does
// not: every replacement gives it a new one), so whatever saves came between,
// the next one finds what a killed run left.
std::string tempPrefix(const std::string& name) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char hex[24];
  int n = std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::string prefix(1, '.');
  prefix.append(name, 0, 32).append(1, '.').append(hex, static_cast<std::size_t>(n)).append(".tmp-", 5);
  return prefix;
}

constexpr std::size_t kSuffix = 6;

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[kSuffix] = {};
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    auto mix = static_cast<std::uint64_t>(t.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 20);
    for (auto& b : raw) b = static_cast<unsigned char>((mix = mix * 6364136223846793005ULL + 1) >> 56);
  }
  std::string out(kSuffix, 'x');
  for (std::size_t i = 0; i < kSuffix; ++i) out[i] = kAlphabet[raw[i] % (sizeof kAlphabet - 1)];
  return out;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a file could be a temporary file that the store made for the file
// `st`: a regular file with one name, made by this user with the mode a
// temporary file starts with (0600), or already carrying the file's owner,
// group and permission bits. Another user's file, a hard link's name, or a
// file with other bits is nobody's temporary file and stays.
bool storeCouldHaveMade(const struct stat& held, const struct stat& st) {
  if (!S_ISREG(held.st_mode) || held.st_nlink != 1) return false;
  bool carried = held.st_uid == st.st_uid && held.st_gid == st.st_gid && (held.st_mode & 07777) == (st.st_mode & 07777);
  bool fresh = held.st_uid == ::geteuid() && (held.st_mode & 07777) == 0600;
  return carried || fresh;
}

// Removes the temporary files of this target that a killed run left. The
// rule: a name of this target's pattern (the same for every save of it), a
// file the store could have made (above), and no live run holding it. A live
// writer holds a lock on its temporary file for as long as it exists, and
// the lock dies with the process: a file whose lock can be taken is
// abandoned. The state file itself is never locked.
void removeAbandoned(int folder, const std::string& prefix, const struct stat& st) {
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  while (const dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kSuffix) continue;
    Fd candidate(::openat(folder, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (candidate.get() < 0 || ::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held {};
    struct stat named {};
    if (::fstat(candidate.get(), &held) == 0 && storeCouldHaveMade(held, st) &&
        ::fstatat(folder, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
      ::unlinkat(folder, e->d_name, 0);
    }
  }
  ::closedir(listing);
}

// The temporary file: unnamed until just before the rename where the file
// system allows, so a killed run leaves nothing; a named one is removed on
// every way out that does not rename it.
class Temp {
 public:
  explicit Temp(int folder) : folder_(folder) {}
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }

  // 0, kInPlace, or an error number.
  int create(const std::string& prefix) {
    fd_.reset(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Where the file system keeps no locks, no cleaning run can take one
    // either: the lock is then not needed.
    if (fd_.get() >= 0) return (void)::flock(fd_.get(), LOCK_EX), 0;
    if (errno != EOPNOTSUPP && errno != EISDIR) return inPlaceOr(errno);
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = prefix + randomSuffix();
      fd_.reset(::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_.get() < 0) {
        if (errno == EEXIST) continue;
        return inPlaceOr(errno);
      }
      // A cleaning run may have taken the fresh file for abandoned between
      // its creation and the lock: then it is gone, or about to go.
      struct stat held {};
      struct stat named {};
      bool locked = ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
      if (locked && ::fstat(fd_.get(), &held) == 0 &&
          ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
        name_ = std::move(name);
        return 0;
      }
    }
    return EEXIST;
  }

  // Gives the unnamed file its name in the folder.
  int name(const std::string& prefix) {
    if (!name_.empty()) return 0;
    std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = prefix + randomSuffix();
      int r = ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
      if (r != 0 && errno == ENOENT) r = ::linkat(fd_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH);
      if (r == 0) {
        name_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Renames the file over `target`; it is then no longer this object's.
  int renameOver(const std::string& target) {
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return errno;
    name_.clear();
    fd_.reset();  // the lock goes with it: the state file is never left locked
    return 0;
  }

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  int folder_;
  Fd fd_;
  std::string name_;
};

// The names of a file's extended attributes, each ending in a NUL.
int listAttributes(int fd, std::vector<char>& names) {
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == EOPNOTSUPP) return names.clear(), 0;
      return errno;
    }
    names.resize(static_cast<std::size_t>(size));
    ssize_t n = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) return names.resize(static_cast<std::size_t>(n)), 0;
    if (errno != ERANGE) return errno;
  }
}

int readAttribute(int fd, const char* name, std::vector<char>& value) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    ssize_t n = size == 0 ? 0 : ::fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) return value.resize(static_cast<std::size_t>(n)), 0;
    if (errno != ERANGE) return errno;
  }
}

bool listed(const std::vector<char>& names, std::string_view name) {
  for (std::size_t at = 0; at < names.size();) {
    std::string_view one(names.data() + at);
    if (one == name) return true;
    at += one.size() + 1;
  }
  return false;
}

// Gives the temporary file exactly the extended attributes of the file, the
// POSIX ACL ("system.posix_acl_access") among them: what the new file got
// from the folder (an inherited default ACL, say) and the old one lacks is
// removed.
int carryAttributes(int from, int to) {
  std::vector<char> want;
  std::vector<char> have;
  if (int r = listAttributes(from, want); r != 0) return inPlaceOr(r);
  if (int r = listAttributes(to, have); r != 0) return inPlaceOr(r);
  for (std::size_t at = 0; at < have.size();) {
    const char* name = have.data() + at;
    at += std::strlen(name) + 1;
    if (!listed(want, name) && ::fremovexattr(to, name) != 0) return inPlaceOr(errno);
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < want.size();) {
    const char* name = want.data() + at;
    at += std::strlen(name) + 1;
    if (int r = readAttribute(from, name, value); r != 0) return inPlaceOr(r);
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return inPlaceOr(errno);
  }
  return 0;
}

int carryFlags(int from, int to) {
  int want = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &want) != 0) {
    if (inPlaceOr(errno) != kInPlace) return errno;
    want = 0;  // the file system keeps no flags
  }
  int have = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return (want & kCarriedFlags) == 0 ? 0 : kInPlace;
  if ((have & kCarriedFlags) == (want & kCarriedFlags)) return 0;
  int next = (have & ~kCarriedFlags) | (want & kCarriedFlags);
  if (::ioctl(to, FS_IOC_SETFLAGS, &next) != 0) return inPlaceOr(errno);
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return inPlaceOr(errno);
  return (have & kCarriedFlags) == (want & kCarriedFlags) ? 0 : kInPlace;
}

// Gives the temporary file what others see of the file: owner and group
// first (a change of owner clears set-id bits), then the extended
// attributes and the ACL, the permission bits, and the file flags. Anything
// that does not come out exactly as the file has it means kInPlace.
int carryOver(int from, const struct stat& st, int to) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return errno;
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0) {
    return inPlaceOr(errno);
  }
  if (int r = carryAttributes(from, to); r != 0) return r;
  if (::fchmod(to, st.st_mode & 07777) != 0) return inPlaceOr(errno);
  if (int r = carryFlags(from, to); r != 0) return r;
  if (::fstat(to, &now) != 0) return errno;
  bool same = now.st_uid == st.st_uid && now.st_gid == st.st_gid && (now.st_mode & 07777) == (st.st_mode & 07777);
  return same ? 0 : kInPlace;
}

// Writes the pieces of a text one after another into the temporary file.
// With `durable`, the device's write-back of each piece starts as it is
// written, so the flush at the end waits for little. A failed write is kept
// as its error number, and refuses every piece after it.
class TempOutput final : public Output {
 public:
  TempOutput(int fd, bool durable) : fd_(fd), durable_(durable) {}
  [[nodiscard]] Result<std::size_t> write(std::string_view piece) override {
    if (err_ == 0) err_ = writeAllAt(fd_, piece, at_);
    if (err_ != 0) return fail(reason(err_));
    if (durable_) (void)::sync_file_range(fd_, at_, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    at_ += static_cast<off_t>(piece.size());
    return piece.size();
  }
  [[nodiscard]] int error() const { return err_; }

 private:
  int fd_;
  bool durable_;
  off_t at_ = 0;
  int err_ = 0;
};

// Appends the pieces of a text: the whole text, for a write in place.
class WholeText final : public Output {
 public:
  [[nodiscard]] Result<std::size_t> write(std::string_view piece) override {
    text.append(piece);
    return piece.size();
  }
  std::string text;
};

// The replacement's answer when the source failed: the failure is the
// source's own.
constexpr int kSourceFailed = -2;

// Replaces the file by a temporary file in its folder holding the source's
// text: readers and a crash see the old text or the new one, never a mix.
// 0 when done; kInPlace, before anything changed, when a replacement would
// change what others see; kReplaced when the path names another file now;
// kSourceFailed with the source's failure; else the
// error number of the failure. On every failure the file is untouched and no
// temporary file is left.
int replace(const std::string& path, int fd, const struct stat& st, const TextSource& source, bool durable,
            std::optional<Error>& sourceFailure) {
  if (st.st_nlink != 1) return kInPlace;
  Fd folder;
  std::string name;
  if (int r = openFolder(path, st, folder, name); r != 0) return r;
  if (int r = folderTakesNewNames(folder.get(), st); r != 0) return r;
  std::string prefix = tempPrefix(name);
  removeAbandoned(folder.get(), prefix, st);

  Temp temp(folder.get());
  if (int r = temp.create(prefix); r != 0) return r;
  if (int r = carryOver(fd, st, temp.fd()); r != 0) return r;
  TempOutput output(temp.fd(), durable);
  if (auto made = source(output); !made) {
    if (output.error() != 0) return output.error();
    sourceFailure = std::move(made.error());
    return kSourceFailed;
  }
  // A write clears the set-user-ID and set-group-ID bits and the file
  // capability ("security.capability") that were carried over before it:
  // they are given again now that the text is in, and checked as before.
  if (int r = carryOver(fd, st, temp.fd()); r != 0) return r;
  // The new text and its attributes reach the device before the name does.
  if (durable && ::fsync(temp.fd()) != 0) return errno;
  if (int r = temp.name(prefix); r != 0) return r;
  // A file mounted over its name (a bind mount of one file) cannot be
  // renamed over: it is written in place, and the temporary file goes.
  if (int r = temp.renameOver(name); r != 0) return r == EBUSY ? kInPlace : r;
  // The rename itself reaches the device. Should this fail, the new text is
  // in place but may not survive a power loss: the save is not reported done.
  if (durable && ::fsync(folder.get()) != 0) return errno;
  return 0;
}

// Whether overwriting the file's bytes takes new space on its file system:
// copy-on-write file systems write every changed block elsewhere, and
// others do so for extents the file shares with another file (a reflink
// copy). Unknown counts as no: then an overwrite is as on any other file
// system.
bool overwriteTakesSpace(int fd, const struct statfs& fs, off_t size) {
  constexpr long kBcachefs = 0xca451a4e;
  constexpr long kZfs = 0x2fc12fc1;
  if (fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == kBcachefs || fs.f_type == kZfs) return true;
  constexpr unsigned kExtents = 32;
  std::vector<std::uint64_t> buffer((sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
  auto* map = reinterpret_cast<fiemap*>(buffer.data());  // NOLINT: the request's layout is the kernel's
  std::uint64_t at = 0;
  while (at < static_cast<std::uint64_t>(size)) {
    std::fill(buffer.begin(), buffer.end(), 0);
    map->fm_start = at;
    map->fm_length = static_cast<std::uint64_t>(size) - at;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if ((e.fe_flags & FIEMAP_EXTENT_SHARED) != 0) return true;
      if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) return false;
      at = e.fe_logical + e.fe_length;
    }
  }
  return false;
}

// An unnamed file in `folder` sharing all of the file's extents (a reflink
// clone): it takes no space for the data, and cloning it back puts the old
// bytes back even where no space is left for writing them. An invalid
// descriptor where the folder or the file system allows no such clone.
Fd cloneOf(int fd, const std::string& path) {
  std::string folder;
  std::string name;
  splitPath(path, folder, name);
  Fd clone(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (clone.get() >= 0 && ::ioctl(clone.get(), FICLONE, fd) != 0) clone.reset();
  return clone;
}

// Writes over the file itself, in three steps:
//  - The space beyond the old length is claimed by writing spaces there: a
//    full disk, a quota or a file-size limit fails before any old byte
//    changes (and is cut back), and until the overwrite the file still reads
//    as the old document, which JSON allows to end in white space.
//  - The new text, padded with spaces to at least the old length, goes in
//    as one write from offset 0, and the file is cut to the text's length:
//    a kill before the cut leaves the new document followed by spaces.
//  - A failure after the first changed byte puts the old bytes back.
// Putting them back must not itself need space the file system lacks. On a
// copy-on-write file system (or a file sharing extents) an overwrite, and
// writing the old bytes back, each take new space. So the file is first
// cloned into an unnamed file (no data space, and cloned back in one call
// on failure); and there the free space must hold the overwrite, plus the
// old bytes where no clone could be made (a folder the user cannot write,
// a file system without clones), or the save fails with ENOSPC before
// anything changed. Both, because the clone covers the way back but not the
// overwrite, and the check alone cannot promise the way back when another
// program takes the space meanwhile. Elsewhere an overwrite takes no new
// space, and the bytes are written back.
// A crash inside the overwrite itself can still tear the file.
int writeInPlace(int fd, const std::string& path, const struct stat& st, std::string& text, bool durable) {
  Bytes old(static_cast<std::size_t>(st.st_size));
  ssize_t got = readAllAt(fd, old.data(), old.capacity());
  if (got < 0) return static_cast<int>(-got);
  old.resize(static_cast<std::size_t>(got));
  const auto oldSize = static_cast<off_t>(old.size());
  const std::size_t textSize = text.size();
  if (textSize < old.size()) text.append(old.size() - textSize, ' ');
  const std::string tail(text.size() - old.size(), ' ');

  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return errno;
  Fd clone;
  if (overwriteTakesSpace(fd, fs, oldSize)) {
    clone = cloneOf(fd, path);
    std::uint64_t need = text.size() + tail.size() + (clone.get() >= 0 ? 0 : old.size());
    need += need / 8 + (std::uint64_t{1} << 20);  // the file system's own records
    if (static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize) < need) return ENOSPC;
  }

  if (!tail.empty()) {
    int r = writeAllAt(fd, tail, oldSize);
    if (r == 0 && durable && ::fdatasync(fd) != 0) r = errno;
    if (r != 0) {
      (void)::ftruncate(fd, oldSize);
      return r;
    }
    // The clone takes the claimed tail too: cloned back whole, it then
    // ends where the file ends (a clone whose last block is partial is
    // refused inside a longer file), and the old document with its spaces
    // reads as the old one even where the cut that follows fails.
    if (clone.get() >= 0 && ::ioctl(clone.get(), FICLONE, fd) != 0) clone.reset();
  }
  auto restore = [&](int failure) {
    if (clone.get() < 0 || ::ioctl(fd, FICLONE, clone.get()) != 0) (void)writeAllAt(fd, old.view(), 0);
    (void)::ftruncate(fd, oldSize);
    if (durable) (void)::fdatasync(fd);
    return failure;
  };
  if (int r = writeAllAt(fd, text, 0); r != 0) return restore(r);
  if (text.size() > textSize && ::ftruncate(fd, static_cast<off_t>(textSize)) != 0) return restore(errno);
  if (durable && ::fdatasync(fd) != 0) return restore(errno);
  return 0;
}

std::function<void()>& openedHook() {
  static std::function<void()> hook;
  return hook;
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

void setSaveOpenedHook(std::function<void()> hook) { openedHook() = std::move(hook); }

Result<> saveFile(const std::string& path, const TextSource& source, bool durable) {
  // A write beyond the file-size limit must fail with EFBIG like any other
  // write, not end the process.
  ::signal(SIGXFSZ, SIG_IGN);
  std::optional<WholeText> whole;
  // The file that the path names when the save starts is the one saved; one
  // replaced, moved or removed by another program after it was opened is
  // not written (its text would reach nobody): the save starts again on
  // what the path names then. A few times; then it fails.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
    // A file that does not exist yet is created with its text: a failure to
    // make the text creates nothing.
    if (!exists && !whole) {
      whole.emplace();
      if (auto made = source(*whole); !made) return made;
    }
    // No O_TRUNC: an open failure must leave the file as it was. O_NONBLOCK:
    // a FIFO put there meanwhile must not hold the save.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (fd.get() < 0) return std::unexpected(fileFailure("open", path, errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("write", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
    if (openedHook()) openedHook()();
    const TextSource pieces = [&whole](Output& output) -> Result<> {
      if (auto written = output.write(whole->text); !written) return std::unexpected(std::move(written.error()));
      return {};
    };
    std::optional<Error> sourceFailure;
    int r = replace(path, fd.get(), st, whole ? pieces : source, durable, sourceFailure);
    if (r == kSourceFailed) {
      return std::unexpected(sourceFailure ? std::move(*sourceFailure) : fileFailure("write", path, EIO));
    }
    if (r == kInPlace) {
      // In place the text goes in as one write: it is made whole first.
      if (!whole) {
        whole.emplace();
        if (auto made = source(*whole); !made) return made;
      }
      // The path must still name the open file, as the replacement checks.
      struct stat named {};
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("write", path, errno));
      if (st.st_nlink == 0 || ::stat(path.c_str(), &named) != 0 || !sameFile(named, st)) {
        r = kReplaced;
      } else {
        r = writeInPlace(fd.get(), path, st, whole->text, durable);
      }
    }
    if (r == kReplaced) {
      if (attempt < kAttempts) continue;
      return std::unexpected(Error{"write " + path + ": replaced by another program at every attempt to save"});
    }
    if (r != 0) return std::unexpected(fileFailure("write", path, r));
    return {};
  }
}

}  // namespace orvale::sys
