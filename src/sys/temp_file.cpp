// The names of the store's own files beside the state file (temporary files
// and undo copies), the temporary file that a save fills before it names or
// renames it, and the cleanup of what a killed run left: only that.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys::detail {

// The start of every temporary file's name for this target: short whatever
// the target's name (at most 32 of its bytes), and naming the whole name by
// its hash. It stays the same from save to save (the file's identity does
// not: every replacement gives it a new one), so whatever saves came between,
// the next one finds what a killed run left.
std::string namePrefix(const std::string& name, std::string_view kind) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char hex[24];
  int n = std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::string prefix(1, '.');
  prefix.append(name, 0, 32).append(1, '.').append(hex, static_cast<std::size_t>(n)).append(1, '.').append(kind);
  return prefix;
}

std::string undoPrefix(const std::string& name, ino_t ino) {
  return namePrefix(name, "undo-") + std::to_string(ino) + "-";
}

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

namespace {

// The name of the folder of a run's own into which a file `name` is moved
// before it is checked and removed.
constexpr std::string_view kAsideEnding = ".rm";
std::string asideName(const std::string& name) { return name + std::string(kAsideEnding); }

// The only entry of such a folder.
constexpr const char* kAside = "f";

// Makes the folder of this run's own for `name`, mode 0700 and locked: -1
// where it cannot be made (the caller then leaves the file).
int makeAsideFolder(int folder, const std::string& name) {
  const std::string aside = asideName(name);
  if (::mkdirat(folder, aside.c_str(), 0700) != 0) return -1;
  Fd made(::openat(folder, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (made.get() < 0 || ::fstat(made.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700 ||
      ::flock(made.get(), LOCK_EX | LOCK_NB) != 0) {
    return -1;
  }
  return made.release();
}

// Another program's file, moved into the folder `aside`, back under its
// name in `folder`, replacing nothing; where the file system has no such
// rename, only while the name is free.
void giveBack(int aside, int folder, const std::string& name) {
  if (::renameat2(aside, kAside, folder, name.c_str(), RENAME_NOREPLACE) == 0 || errno != EINVAL) return;
  struct stat taken {};
  if (::fstatat(folder, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    (void)::renameat(aside, kAside, folder, name.c_str());
  }
}

// The names in `folder` that `take` accepts, read through a copy of its
// descriptor (none when it cannot be read).
std::vector<std::string> namesIn(int folder, const std::function<bool(const std::string&)>& take) {
  std::vector<std::string> names;
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);  // the copy shares its place with the folder's descriptor
  while (const dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (take(name)) names.push_back(std::move(name));
  }
  ::closedir(listing);
  return names;
}

}  // namespace

bool removeIfSame(int folder, const std::string& name, const struct stat& held, bool ownLive, Fd* open) {
  // Moved into a folder that only this user enters, the file can no longer
  // be swapped for another one between the check and the removal.
  const std::string asideFolder = asideName(name);
  Fd aside(makeAsideFolder(folder, name));
  const bool moved = aside.get() >= 0 && ::renameat(folder, name.c_str(), aside.get(), kAside) == 0;
  const int err = moved ? 0 : errno;
  bool removed = false;
  if (moved) {
    atSaveMoment(SaveMoment::cleaning);
    struct stat st {};
    if (::fstatat(aside.get(), kAside, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, held)) {
      if (open != nullptr) open->reset();  // no other run can reach it here
      removed = ::unlinkat(aside.get(), kAside, 0) == 0;
    } else {
      giveBack(aside.get(), folder, name);
    }
  }
  if (aside.get() >= 0) (void)::unlinkat(folder, asideFolder.c_str(), AT_REMOVEDIR);
  if (moved || !ownLive || err == ENOENT) return removed;
  // Refused: a candidate stays where it is; a run's own live temporary file,
  // locked under a fresh random name, goes by that name once checked.
  struct stat named {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held) &&
         ::unlinkat(folder, name.c_str(), 0) == 0;
}

void forEachAbandoned(int folder, const std::string& prefix, std::size_t size,
                      const std::function<void(const std::string&, Fd&, const struct stat&)>& each) {
  const std::vector<std::string> names = namesIn(
      folder, [&](const std::string& name) { return name.starts_with(prefix) && (size == 0 || name.size() == size); });
  for (const std::string& name : names) {
    Fd candidate(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (candidate.get() < 0 || ::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held {};
    if (::fstat(candidate.get(), &held) == 0 && S_ISREG(held.st_mode)) each(name, candidate, held);
  }
}

namespace {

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

}  // namespace

void removeLeftAside(int folder, const std::string& prefix, const std::function<bool(const struct stat&)>& ours) {
  const std::vector<std::string> names = namesIn(
      folder, [&](const std::string& name) { return name.starts_with(prefix) && name.ends_with(kAsideEnding); });
  for (const std::string& name : names) {
    Fd aside(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (aside.get() < 0 || ::fstat(aside.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700 ||
        ::flock(aside.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    struct stat left {};
    if (::fstatat(aside.get(), kAside, &left, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(left.st_mode) && ours(left)) {
        (void)::unlinkat(aside.get(), kAside, 0);
      } else {
        // Moved there by a run killed before it could tell the file was
        // not the one it meant to remove.
        giveBack(aside.get(), folder, name.substr(0, name.size() - kAsideEnding.size()));
      }
    }
    (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes the temporary files of this target that a killed run left. The
// rule: a name of this target's pattern (the same for every save of it), a
// file the store could have made (above), and no live run holding it
// (forEachAbandoned). The state file itself is never locked. A file renamed
// onto the candidate's name after the check is not removed (removeIfSame).
void removeAbandoned(int folder, const std::string& prefix, const struct stat& st) {
  removeLeftAside(folder, prefix, [&](const struct stat& held) { return storeCouldHaveMade(held, st); });
  forEachAbandoned(folder, prefix, prefix.size() + kSuffix,
                   [&](const std::string& name, Fd& candidate, const struct stat& held) {
                     if (storeCouldHaveMade(held, st)) (void)removeIfSame(folder, name, held, false, &candidate);
                   });
}

// Whether a new name can be made in the folder and renamed over the file,
// asked before anything is created: write access, no append-only or
// immutable flag, and, in a folder with the sticky bit, the right to replace
// another user's file.
SaveStep folderTakesNewNames(int folder, const struct stat& st) {
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return inPlaceOr(errno == EROFS ? EACCES : errno);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    return SaveStep::inPlace();
  }
  struct stat fs {};
  if (::fstat(folder, &fs) != 0) return SaveStep::failed(errno);
  uid_t me = ::geteuid();
  if ((fs.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && fs.st_uid != me) return SaveStep::inPlace();
  return SaveStep::done();
}

Temp::~Temp() {
  struct stat held {};
  if (!name_.empty() && ::fstat(fd_.get(), &held) == 0) (void)removeIfSame(folder_, name_, held, true, &fd_);
}

SaveStep Temp::create() {
  fd_.reset(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // Where the file system keeps no locks, no cleaning run can take one
  // either: the lock is then not needed.
  if (fd_.get() >= 0) return (void)::flock(fd_.get(), LOCK_EX), SaveStep::done();
  if (errno != EOPNOTSUPP && errno != EISDIR) return inPlaceOr(errno);
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix_ + randomSuffix();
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
      return SaveStep::done();
    }
  }
  return SaveStep::failed(EEXIST);
}

SaveStep Temp::name() {
  if (!name_.empty()) return SaveStep::done();
  std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix_ + randomSuffix();
    int r = ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) r = ::linkat(fd_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH);
    if (r == 0) {
      name_ = std::move(name);
      return SaveStep::done();
    }
    if (errno != EEXIST) return SaveStep::failed(errno);
  }
  return SaveStep::failed(EEXIST);
}

SaveStep Temp::nameAs(const std::string& prefix) {
  if (name_.empty()) {
    prefix_ = prefix;
    return name();
  }
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix + randomSuffix();
    if (::renameat2(folder_, name_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
      name_ = std::move(name);
      prefix_ = prefix;
      return SaveStep::done();
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return SaveStep::failed(errno);
    // A file system without that rename: a fresh random name, taken only
    // while it is free.
    struct stat taken {};
    if (::fstatat(folder_, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return SaveStep::failed(errno);
    if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return SaveStep::failed(errno);
    name_ = std::move(name);
    prefix_ = prefix;
    return SaveStep::done();
  }
  return SaveStep::failed(EEXIST);
}

SaveStep Temp::exchangeWith(const std::string& target) {
  if (::renameat2(folder_, name_.c_str(), folder_, target.c_str(), RENAME_EXCHANGE) != 0)
    return SaveStep::failed(errno);
  return SaveStep::done();
}

SaveStep Temp::renameOver(const std::string& target) {
  if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return SaveStep::failed(errno);
  name_.clear();
  fd_.reset();  // the lock goes with it: the state file is never left locked
  return SaveStep::done();
}

}  // namespace orvale::sys::detail
