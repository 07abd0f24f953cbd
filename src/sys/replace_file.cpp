// Replacing the state file by rename: a temporary file in its folder,
// unnamed while the text goes in, given what others see of the file, then
// renamed over it; and the removal of what a killed run left, only that.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys::detail {
namespace {

// Settable file flags that a replacement carries over. Immutable and
// append-only are left out: a file that has them cannot be opened for
// writing, and a temporary file that had them could not be filled.
constexpr int kCarriedFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

// An error number that says a replacement cannot carry something over, or
// cannot be made here: the file is then written in place. Others fail the
// save.
bool meansInPlace(int err) {
  return err == EPERM || err == EACCES || err == EOPNOTSUPP || err == ENOTTY || err == EINVAL;
}

SaveStep inPlaceOr(int err) { return meansInPlace(err) ? SaveStep::inPlace() : SaveStep::failed(err); }

// The folder that holds the open file and the file's name in it, found by
// following the path's symbolic links one at a time from descriptors, so
// neither a long path nor a long name matters. The entry found must be the
// open file itself: start again when the path names another file or none.
SaveStep openFolder(const std::string& path, const struct stat& st, Fd& folder, std::string& name) {
  std::string dir;
  splitPath(path, dir, name);
  Fd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return inPlaceOr(errno);
  std::string link(PATH_MAX, '\0');
  for (int hops = 0;; ++hops) {
    struct stat entry {};
    if (::fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? SaveStep::startAgain() : inPlaceOr(errno);
    }
    if (!S_ISLNK(entry.st_mode)) {
      if (!sameFile(entry, st)) return SaveStep::startAgain();
      break;
    }
    if (hops == 40) return SaveStep::failed(ELOOP);
    ssize_t n = ::readlinkat(at.get(), name.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return SaveStep::inPlace();
    splitPath(std::string_view(link.data(), static_cast<std::size_t>(n)), dir, name);
    Fd next(::openat(at.get(), dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) return inPlaceOr(errno);
    at = std::move(next);
  }
  // A readable descriptor: the folder's flags and its flush need one.
  folder.reset(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return inPlaceOr(errno);
  return SaveStep::done();
}

}  // namespace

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

bool removeIfSame(int folder, const std::string& name, const struct stat& held, const std::string& prefix) {
  // A fresh name of the same pattern: a run killed before the removal
  // leaves a file that the next cleanup finds like any other.
  std::string moved;
  for (int tries = 0;; ++tries) {
    if (tries == 100) return false;
    moved = prefix + randomSuffix();
    if (::renameat2(folder, name.c_str(), folder, moved.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno == ENOENT) return false;
    if (errno == EEXIST) continue;
    // A file system without this rename (or a rename that fails): the
    // check and the removal by name, with the window between them.
    struct stat named {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held) &&
           ::unlinkat(folder, name.c_str(), 0) == 0;
  }
  atSaveMoment(SaveMoment::cleaning);
  struct stat named {};
  if (::fstatat(folder, moved.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held)) {
    return ::unlinkat(folder, moved.c_str(), 0) == 0;
  }
  // Another program's file: back under its name, replacing nothing.
  (void)::renameat2(folder, moved.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
  return false;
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

// Removes the temporary files of this target that a killed run left. The
// rule: a name of this target's pattern (the same for every save of it), a
// file the store could have made (above), and no live run holding it
// (forEachAbandoned). The state file itself is never locked. A file renamed onto the
// candidate's name after the check is not removed (removeIfSame).
// Calls `each(name, descriptor, stat)` for every regular file in `folder`
// whose name starts with `prefix` and is `size` bytes long (any length for
// 0) that no live run holds: a live writer holds a lock on its file for as
// long as it exists, and the lock dies with the process; the file is open
// and locked by this run during the call.
template <class Each>
void forEachAbandoned(int folder, const std::string& prefix, std::size_t size, Each each) {
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  while (const dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (!name.starts_with(prefix) || (size != 0 && name.size() != size)) continue;
    Fd candidate(::openat(folder, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (candidate.get() < 0 || ::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held {};
    if (::fstat(candidate.get(), &held) == 0 && S_ISREG(held.st_mode)) each(name, candidate.get(), held);
  }
  ::closedir(listing);
}

void removeAbandoned(int folder, const std::string& prefix, const struct stat& st) {
  forEachAbandoned(folder, prefix, prefix.size() + kSuffix, [&](const std::string& name, int, const struct stat& held) {
    if (storeCouldHaveMade(held, st)) (void)removeIfSame(folder, name, held, prefix);
  });
}

}  // namespace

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
  if (!name_.empty() && ::fstat(fd_.get(), &held) == 0) (void)removeIfSame(folder_, name_, held, prefix_);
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

SaveStep Temp::renameOver(const std::string& target) {
  if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return SaveStep::failed(errno);
  name_.clear();
  fd_.reset();  // the lock goes with it: the state file is never left locked
  return SaveStep::done();
}

int attributeValue(int fd, const char* name, std::vector<char>& value, std::size_t guess) {
  return fetchSized([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, name, buffer, size); }, value, guess);
}

namespace {

// The names of a file's extended attributes, each ending in a NUL: none on
// a file system that keeps no attributes.
int listAttributes(int fd, std::vector<char>& names) {
  int r = fetchSized([fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); }, names, 0);
  return r == EOPNOTSUPP ? 0 : r;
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
SaveStep carryAttributes(int from, int to) {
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
    if (int r = attributeValue(from, name, value); r != 0) return inPlaceOr(r);
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return inPlaceOr(errno);
  }
  return SaveStep::done();
}

SaveStep carryFlags(int from, int to) {
  int want = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &want) != 0) {
    if (!meansInPlace(errno)) return SaveStep::failed(errno);
    want = 0;  // the file system keeps no flags
  }
  int have = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) {
    return (want & kCarriedFlags) == 0 ? SaveStep::done() : SaveStep::inPlace();
  }
  if ((have & kCarriedFlags) == (want & kCarriedFlags)) return SaveStep::done();
  int next = (have & ~kCarriedFlags) | (want & kCarriedFlags);
  if (::ioctl(to, FS_IOC_SETFLAGS, &next) != 0) return inPlaceOr(errno);
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return inPlaceOr(errno);
  return (have & kCarriedFlags) == (want & kCarriedFlags) ? SaveStep::done() : SaveStep::inPlace();
}

// Gives the temporary file what others see of the file: owner and group
// first (a change of owner clears set-id bits), then the extended
// attributes and the ACL, the permission bits, and the file flags. Anything
// that does not come out exactly as the file has it means in place.
SaveStep carryOver(int from, const struct stat& st, int to) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return SaveStep::failed(errno);
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0) {
    return inPlaceOr(errno);
  }
  if (SaveStep r = carryAttributes(from, to); !r.isDone()) return r;
  if (::fchmod(to, st.st_mode & 07777) != 0) return inPlaceOr(errno);
  if (SaveStep r = carryFlags(from, to); !r.isDone()) return r;
  if (::fstat(to, &now) != 0) return SaveStep::failed(errno);
  bool same = now.st_uid == st.st_uid && now.st_gid == st.st_gid && (now.st_mode & 07777) == (st.st_mode & 07777);
  return same ? SaveStep::done() : SaveStep::inPlace();
}

// Writes the pieces of a text one after another into the temporary file.
// With `durable`, the device's write-back of each piece starts as it is
// written, so the flush at the end waits for little. Where the process may
// run on a second processor, a piece after the first is copied into one of
// two buffers and written by a thread of its own while the next piece is
// made; a piece larger than a buffer is written at once, after those
// before it. A failed write is kept as its error number and refuses every
// piece after it: the piece that meets it, the next one handed over, or
// finish().
class TempOutput final : public Output {
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;

  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    off_t at = 0;
    bool queued = false;
  };

 public:
  TempOutput(int fd, bool durable) : fd_(fd), durable_(durable) {}
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput() override { (void)finish(); }

  [[nodiscard]] Result<std::size_t> write(std::string_view piece) override {
    if (int err = handOver(piece); err != 0) return fail(reason(err));
    if (at_ == 0) atSaveMoment(SaveMoment::streaming);
    at_ += static_cast<off_t>(piece.size());
    return piece.size();
  }

  /// Waits for the pieces handed over and ends the thread: the error number
  /// of the first failed write, else 0.
  [[nodiscard]] int finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    return err_;
  }

 private:
  int handOver(std::string_view piece) {
    // The first piece is written at once: a text of one piece gains nothing
    // from a thread, which only pays from the second.
    const bool first = at_ == 0;
    if (!first && piece.size() <= kBuffer && piece.size() >= kBuffer / 16 && startThread()) {
      std::unique_lock lock(mutex_);
      Piece& slot = pieces_[next_];
      changed_.wait(lock, [&] { return !slot.queued; });
      if (err_ != 0) return err_;
      lock.unlock();
      std::memcpy(slot.bytes.get(), piece.data(), piece.size());
      slot.size = piece.size();
      slot.at = at_;
      lock.lock();
      slot.queued = true;
      next_ ^= 1;
      lock.unlock();
      changed_.notify_all();
      return 0;
    }
    // At once, after every piece before it.
    if (thread_.joinable()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pieces_[0].queued && !pieces_[1].queued; });
    }
    if (err_ == 0) err_ = put(piece.data(), piece.size(), at_);
    return err_;
  }

  // 0, or the error number of the write.
  int put(const char* bytes, std::size_t size, off_t at) const {
    int err = writeAllAt(fd_, std::string_view(bytes, size), at);
    if (err == 0 && durable_) (void)::sync_file_range(fd_, at, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
    return err;
  }

  // The thread and its buffers, made on the first piece that goes to them;
  // false where there is no second processor, or no thread or memory for it.
  bool startThread() {
    if (thread_.joinable()) return true;
    if (!threaded_) return false;
    threaded_ = false;
    if (!hasSecondProcessor()) return false;
    for (Piece& slot : pieces_) {
      slot.bytes.reset(new (std::nothrow) char[kBuffer]);
      if (!slot.bytes) return false;
    }
    try {
      thread_ = std::thread([this] { writePieces(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void writePieces() {
    std::size_t turn = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      Piece& slot = pieces_[turn];
      changed_.wait(lock, [&] { return slot.queued || stopping_; });
      if (!slot.queued) return;
      const int failed = err_;
      lock.unlock();
      const int err = failed != 0 ? failed : put(slot.bytes.get(), slot.size, slot.at);
      lock.lock();
      if (err_ == 0) err_ = err;
      slot.queued = false;
      turn ^= 1;
      changed_.notify_all();
    }
  }

  int fd_;
  bool durable_;
  off_t at_ = 0;
  // The error number of the first failed write, 0 while none failed. The
  // writer thread reads and writes it only with mutex_ held (writePieces).
  // The caller's thread reads it with mutex_ held before it queues a piece
  // (handOver); it reads and writes it without the lock where it writes a
  // piece itself, which it does only when no thread was started or once no
  // piece is queued (the thread then waits for one, touching nothing, and
  // the lock taken to see the queue empty orders the thread's last write
  // before this); and it reads it in finish() once the thread has ended.
  int err_ = 0;
  bool threaded_ = true;
  Piece pieces_[2];
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace

SaveStep streamText(int fd, const TextSource& source, bool durable, std::optional<Error>& sourceFailure) {
  TempOutput output(fd, durable);
  auto made = source(output);
  if (int err = output.finish(); err != 0) return SaveStep::failed(err);
  if (!made) {
    sourceFailure = std::move(made.error());
    return SaveStep::sourceFailed();
  }
  return SaveStep::done();
}

Result<bool> putBackKilledSave(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string dir;
  std::string name;
  splitPath(path, dir, name);
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  const std::string prefix = namePrefix(name, "undo-");
  const std::string mine = undoPrefix(name, st.st_ino);
  bool back = false;
  int failure = 0;
  forEachAbandoned(folder.get(), prefix, 0, [&](const std::string& entry, int copy, const struct stat& held) {
    // Only a copy this user made: another user's file is nobody's way back.
    if (held.st_uid != ::geteuid() || (held.st_mode & 07777) != 0600 || held.st_nlink != 1 || failure != 0) return;
    if (entry.starts_with(mine) && entry.size() == mine.size() + kSuffix) {
      Fd file(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat now {};
      if (file.get() < 0 || ::fstat(file.get(), &now) != 0) {
        failure = errno;
        return;
      }
      if (sameFile(now, st)) {
        if (SaveStep r = putBack(copy, file.get(), held.st_size, true); !r.isDone()) {
          failure = r.error();
          return;
        }
        back = true;
      }
    }
    // Put back, or the copy of a file that the path no longer names.
    (void)removeIfSame(folder.get(), entry, held, entry.substr(0, entry.size() - kSuffix));
  });
  if (failure != 0) return std::unexpected(fileFailure("write", path, failure));
  return back;
}

// Replaces the file by a temporary file in its folder holding the source's
// text: readers and a crash see the old text or the new one, never a mix.
// Done; in place, before anything changed, when a replacement would change
// what others see; start again when the path names another file now; source
// failed with the source's failure in `sourceFailure`; else failed with the
// error number of the failure. On every failure the file is untouched and no
// temporary file is left.
SaveStep replaceFile(const std::string& path, int fd, const struct stat& st, const TextSource& source, bool durable,
                     std::optional<Error>& sourceFailure) {
  if (st.st_nlink != 1) return SaveStep::inPlace();
  Fd folder;
  std::string name;
  if (SaveStep r = openFolder(path, st, folder, name); !r.isDone()) return r;
  if (SaveStep r = folderTakesNewNames(folder.get(), st); !r.isDone()) return r;
  atSaveMoment(SaveMoment::checked);
  std::string prefix = tempPrefix(name);
  removeAbandoned(folder.get(), prefix, st);

  Temp temp(folder.get(), prefix);
  if (SaveStep r = temp.create(); !r.isDone()) return r;
  if (SaveStep r = carryOver(fd, st, temp.fd()); !r.isDone()) return r;
  if (SaveStep r = streamText(temp.fd(), source, durable, sourceFailure); !r.isDone()) return r;
  // A write clears the set-user-ID and set-group-ID bits and the file
  // capability ("security.capability") that were carried over before it:
  // they are given again now that the text is in, and checked as before.
  if (SaveStep r = carryOver(fd, st, temp.fd()); !r.isDone()) return r;
  // The new text and its attributes reach the device before the name does.
  if (durable && ::fsync(temp.fd()) != 0) return SaveStep::failed(errno);
  if (SaveStep r = temp.name(); !r.isDone()) return r;
  // Kept open past the rename: the path must name it afterwards.
  Fd renamed(::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0));
  if (renamed.get() < 0) return SaveStep::failed(errno);
  // A file mounted over its name (a bind mount of one file) cannot be
  // renamed over: it is written in place, and the temporary file goes.
  if (SaveStep r = temp.renameOver(name); !r.isDone()) return r.error() == EBUSY ? SaveStep::inPlace() : r;
  // The rename itself reaches the device. Should this fail, the new text is
  // in place but may not survive a power loss: the save is not reported done.
  if (durable && ::fsync(folder.get()) != 0) return SaveStep::failed(errno);
  atSaveMoment(SaveMoment::written);
  // The folder was found before the text went in: moved since, or reached
  // through a link that names another folder now, the text went where the
  // path no longer leads.
  return pathNames(path, renamed.get()) ? SaveStep::done() : SaveStep::startAgain();
}

}  // namespace orvale::sys::detail
