// Replacing the state file by rename: a temporary file in its folder,
// unnamed while the text goes in, given what others see of the file, then
// exchanged with it (renamed over it where the file system has no
// exchange), the file it replaced removed once the path is checked.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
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

// What the exchange put under the temporary name `moved`: removed once the
// path names the new file, else exchanged back. It must be the file `fd`
// that the save opened, or the save starts again. Done, failed, or start
// again; locked meanwhile, so that no cleaning run takes it for abandoned.
SaveStep checkExchanged(const std::string& path, int folder, const std::string& name, const std::string& moved, int fd,
                        int renamed, bool durable) {
  Fd replaced(::openat(folder, moved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat was {};
  struct stat opened {};
  const bool known = replaced.get() >= 0 && ::fstat(replaced.get(), &was) == 0;
  if (known) (void)::flock(replaced.get(), LOCK_EX | LOCK_NB);
  (void)::flock(renamed, LOCK_UN);  // the state file is never left locked
  // Another program's file renamed under the name since the folder was
  // checked is not the file this save is for; one that got a second link
  // meanwhile is written in place, on the next attempt.
  const bool same = known && ::fstat(fd, &opened) == 0 && sameFile(was, opened) && was.st_nlink == 1;
  SaveStep r = same ? SaveStep::done() : SaveStep::startAgain();
  // The exchange itself reaches the device. Should this fail, the new text
  // is in place but may not survive a power loss: it is undone, and the
  // save is not reported done.
  if (r.isDone() && durable && ::fsync(folder) != 0) r = SaveStep::failed(errno);
  if (r.isDone()) {
    atSaveMoment(SaveMoment::written);
    // The folder was found before the text went in: moved since, or reached
    // through a link that names another folder now, the text went where the
    // path no longer leads.
    if (!pathNames(path, renamed)) r = SaveStep::startAgain();
  }
  if (r.isDone()) {
    (void)removeIfSame(folder, moved, was);
    return r;
  }
  // The file it replaced is put back under its name, and the new text goes.
  // Where another program renamed a file of its own over the new text
  // meanwhile, the exchange brought that file back instead: it is
  // exchanged once more, and the replaced file goes, as a rename would have
  // left it. Only the new text or the replaced file is ever removed.
  struct stat made {};
  struct stat back {};
  if (::fstat(renamed, &made) == 0 && ::renameat2(folder, moved.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
    if (::fstatat(folder, moved.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 && !sameFile(back, made) &&
        ::renameat2(folder, moved.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
      made = was;
    }
    if (durable) (void)::fsync(folder);
    // Where yet another file came back (the name keeps changing hands), the
    // temporary name goes if that file has another name still: only a name
    // of the run's own goes, no file.
    struct stat left {};
    if (!removeIfSame(folder, moved, made) && ::fstatat(folder, moved.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(left.st_mode) && left.st_nlink > 1) {
      (void)removeIfSame(folder, moved, left);
    }
  } else if (known) {
    (void)removeIfSame(folder, moved, was);
  }
  return r;
}

}  // namespace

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
  if (SaveStep r = streamText(temp.fd(), 0, source, durable, sourceFailure); !r.isDone()) return r;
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
  // Exchanged with the file, which keeps a name until the path is checked,
  // so that a text that went where the path no longer leads can be undone.
  if (SaveStep r = temp.exchangeWith(name); r.isDone()) {
    return checkExchanged(path, folder.get(), name, temp.takeName(), fd, renamed.get(), durable);
  } else if (r.error() != EINVAL) {
    return r.error() == EBUSY ? SaveStep::inPlace() : r;
  }
  // A file system without the exchange: a rename over the file. A file
  // mounted over its name (a bind mount of one file) cannot be renamed
  // over: it is written in place, and the temporary file goes.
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
