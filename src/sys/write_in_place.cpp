// Writing the state file in place, where a replacement would change what
// others see: by clones where the file system makes them, the file's bytes
// never overwritten; elsewhere the space claimed first, the text in one
// overwrite, and the old bytes put back on failure.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys::detail {
namespace {

// Reads the file from offset 0 into `into`, up to its capacity, and sizes
// it to what was read: 0 or the error number.
int readFromStart(int fd, Bytes& into) {
  std::size_t got = 0;
  while (got < into.capacity()) {
    ssize_t n = retryInterrupted(
        [&] { return ::pread(fd, into.data() + got, into.capacity() - got, static_cast<off_t>(got)); });
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  into.resize(got);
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

// Spaces from offset `from` to `to`: the padding that lets a shorter text
// cover the old one, or the claim of the space a longer one needs.
int padWithSpaces(int fd, off_t from, off_t to) {
  const std::string spaces(std::size_t{64} << 10, ' ');
  while (from < to) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(spaces.size())));
    if (int r = writeAllAt(fd, std::string_view(spaces.data(), n), from); r != 0) return r;
    from += static_cast<off_t>(n);
  }
  return 0;
}

// Copies `size` bytes of `from` over the start of `to`, in the kernel: no
// memory of the process holds them. The way back where a clone back is
// refused, and the old and the new text's way where no clone can be made.
int copyOver(int from, int to, off_t size) {
  off_t in = 0;
  off_t out = 0;
  while (in < size) {
    ssize_t n = retryInterrupted(
        [&] { return ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
  }
  return 0;
}

// Whether the free space holds what overwriting `oldSize` bytes with
// `size` bytes takes where an overwrite takes new space, the old bytes put
// back included: done, failed with ENOSPC, or failed with the error number
// of the question.
SaveStep roomForOverwrite(int fd, off_t oldSize, off_t size) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return SaveStep::failed(errno);
  if (!overwriteTakesSpace(fd, fs, oldSize)) return SaveStep::done();
  const auto tail = static_cast<std::uint64_t>(size - oldSize);
  std::uint64_t need = static_cast<std::uint64_t>(size) + tail + static_cast<std::uint64_t>(oldSize);
  need += need / 8 + (std::uint64_t{1} << 20);  // the file system's own records
  const bool room = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize) >= need;
  return room ? SaveStep::done() : SaveStep::failed(ENOSPC);
}

// Claims the space from the old length to `size` by writing spaces there,
// flushed with `durable`; cut back on failure: done or failed.
SaveStep claimTail(int fd, off_t oldSize, off_t size, bool durable) {
  if (size <= oldSize) return SaveStep::done();
  int r = padWithSpaces(fd, oldSize, size);
  if (r == 0 && durable && ::fdatasync(fd) != 0) r = errno;
  if (r != 0) (void)::ftruncate(fd, oldSize);
  return SaveStep::fromErrno(r);
}

// Gives the undo copy its name, complete, before the first changed byte.
SaveStep nameUndo(Temp& undo, int folder, bool durable) {
  if (durable && ::fsync(undo.fd()) != 0) return SaveStep::failed(errno);
  if (SaveStep r = undo.name(); !r.isDone()) return r;
  if (durable && ::fsync(folder) != 0) return SaveStep::failed(errno);
  return SaveStep::done();
}

}  // namespace

SaveStep putBack(int undo, int fd, off_t size, bool durable) {
  // Cut first: a clone whose last block is partial is refused inside a
  // longer file. A cut that fails where the file has that length already
  // changes nothing.
  int r = 0;
  if (::ftruncate(fd, size) != 0) {
    r = errno;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size == size) r = 0;
  }
  if (r == 0 && ::ioctl(fd, FICLONE, undo) != 0) r = copyOver(undo, fd, size);
  if (r == 0 && durable && ::fdatasync(fd) != 0) r = errno;
  return SaveStep::fromErrno(r);
}

namespace {

// What a clone into the file and the clone back may take of the file
// system's own records, kept free before the first changed byte.
constexpr std::uint64_t kCloneRecords = std::uint64_t{4} << 20;

}  // namespace

// In place, through an undo copy and a temporary file in the folder:
//  - The old text goes into the undo copy: cloned where the file system
//    clones (btrfs, XFS with reflink), which takes no space for the data;
//    elsewhere copied by the kernel, so that no memory of the process holds
//    it.
//  - The new text streams into the temporary file, padded with spaces to at
//    least the old length. A full disk, a quota or a file-size limit fails
//    here, with nothing changed. (Both are unnamed files, named ones where
//    the file system has none, as for a replacement.)
//  - The free space must still hold what the rest takes, or the save fails
//    with ENOSPC before anything changed: with clones, what they take of the
//    file system's own records (kCloneRecords); without, on a copy-on-write
//    file system (or a file sharing extents), what an overwrite and writing
//    the old bytes back each take, and an eighth and 1 MiB more for the
//    records (roomForOverwrite). Elsewhere an overwrite takes no new space.
//  - The undo copy is flushed and named before the first changed byte.
//  - Without clones, the space beyond the old length is claimed by writing
//    spaces there: a failure there is cut back, and until the overwrite the
//    file still reads as the old document, which JSON allows to end in white
//    space.
//  - The new text is cloned, or copied, into the file from offset 0 (its
//    inode and hard links stay), and the file is cut to the text's length: a
//    kill before the cut leaves the new document followed by spaces.
// The clone replaces the file's extents one after another and is not
// all-or-nothing on either file system (btrfs and XFS each commit every
// extent on its own), nor is it against a kill: killed during the clone of
// a 32 MiB file of 2048 extents, the target held a mix of both texts in 32
// of 40 trials on btrfs and 37 of 40 on XFS (Linux 6.18;
// tests/fault/clone_kill.py); nor is the copy. A failure, of the clone or
// copy, of the cut or of the flush, puts the old text back from the undo
// copy (a clone back takes only records, kept free above); a kill leaves
// the undo copy, which the next run puts back (putBackKilledSave).
SaveStep inPlaceWithUndo(int fd, const std::string& path, const struct stat& st, const TextSource& source, bool durable,
                         std::optional<Error>& sourceFailure) {
  std::string dir;
  std::string name;
  splitPath(path, dir, name);
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The undo copy must be removable afterwards: a folder that takes no new
  // names (not writable, append-only) is written over in one write.
  if (folder.get() < 0 || !folderTakesNewNames(folder.get(), st).isDone()) return SaveStep::inPlace();
  Temp undo(folder.get(), undoPrefix(name, st.st_ino));
  if (!undo.create().isDone()) return SaveStep::inPlace();
  struct stat now {};
  if (::fstat(fd, &now) != 0) return SaveStep::failed(errno);
  const off_t oldSize = now.st_size;
  const bool clones = ::ioctl(undo.fd(), FICLONE, fd) == 0;
  Temp next(folder.get(), tempPrefix(name));
  // Without clones, any failure to make the temporary file leaves the one
  // write; with them, only an answer that means in place does, and another
  // failure fails the save.
  if (SaveStep r = next.create(); !r.isDone()) return clones ? r : SaveStep::inPlace();
  // A file system that copies no range between its files writes the text
  // over from memory instead.
  if (int r = clones ? 0 : copyOver(fd, undo.fd(), oldSize); r != 0) {
    return r == EXDEV || r == EOPNOTSUPP || r == EINVAL || r == ENOSYS ? SaveStep::inPlace() : SaveStep::failed(r);
  }
  if (SaveStep r = streamText(next.fd(), source, clones && durable, sourceFailure); !r.isDone()) return r;
  struct stat made {};
  if (::fstat(next.fd(), &made) != 0) return SaveStep::failed(errno);
  const off_t textSize = made.st_size;
  const off_t size = std::max(textSize, oldSize);
  if (int r = padWithSpaces(next.fd(), textSize, size); r != 0) return SaveStep::failed(r);
  if (clones) {
    if (durable && ::fdatasync(next.fd()) != 0) return SaveStep::failed(errno);
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return SaveStep::failed(errno);
    if (static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize) < kCloneRecords) {
      return SaveStep::failed(ENOSPC);
    }
  } else if (SaveStep r = roomForOverwrite(fd, oldSize, size); !r.isDone()) {
    return r;
  }
  if (SaveStep r = nameUndo(undo, folder.get(), durable); !r.isDone()) return r;
  if (!clones) {
    if (SaveStep r = claimTail(fd, oldSize, size, durable); !r.isDone()) return r;
  }
  atSaveMoment(SaveMoment::cloned);
  auto restore = [&](int failure) {
    if (!putBack(undo.fd(), fd, oldSize, durable).isDone()) undo.keep();  // the next run puts it back
    return SaveStep::failed(failure);
  };
  int put = 0;
  if (!clones) {
    put = copyOver(next.fd(), fd, size);
  } else if (::ioctl(fd, FICLONE, next.fd()) != 0) {
    put = errno;
  }
  if (put != 0) return restore(put);
  if (textSize < size && ::ftruncate(fd, textSize) != 0) return restore(errno);
  if (durable && ::fdatasync(fd) != 0) return restore(errno);
  return SaveStep::done();
}

// Where the folder takes no new file (not writable), the text is made whole
// and goes in as one write from offset 0, padded with spaces to at least the
// old length, after the free space is checked and the space beyond the old
// length claimed as above; a
// failure puts back the old bytes, read first. No undo copy can be kept
// there: a crash inside the one overwrite can still tear the file.
SaveStep writeInPlace(int fd, const struct stat& st, std::string& text, bool durable) {
  Bytes old(static_cast<std::size_t>(st.st_size));
  if (int r = readFromStart(fd, old); r != 0) return SaveStep::failed(r);
  const auto oldSize = static_cast<off_t>(old.size());
  const std::size_t textSize = text.size();
  if (textSize < old.size()) text.append(old.size() - textSize, ' ');
  const auto size = static_cast<off_t>(text.size());
  if (SaveStep r = roomForOverwrite(fd, oldSize, size); !r.isDone()) return r;
  if (SaveStep r = claimTail(fd, oldSize, size, durable); !r.isDone()) return r;
  atSaveMoment(SaveMoment::cloned);
  auto restore = [&](int failure) {
    (void)writeAllAt(fd, old.view(), 0);
    (void)::ftruncate(fd, oldSize);
    if (durable) (void)::fdatasync(fd);
    return SaveStep::failed(failure);
  };
  if (int r = writeAllAt(fd, text, 0); r != 0) return restore(r);
  if (text.size() > textSize && ::ftruncate(fd, static_cast<off_t>(textSize)) != 0) return restore(errno);
  if (durable && ::fdatasync(fd) != 0) return restore(errno);
  return SaveStep::done();
}

SaveStep readPrivileges(int fd, const struct stat& st, Privileges& out) {
  out.setId = st.st_mode & (S_ISUID | S_ISGID);
  out.mode = st.st_mode & 07777;
  constexpr std::size_t kCapabilitySize = 64;  // a capability's value is at most 24 bytes: one call
  if (int r = attributeValue(fd, "security.capability", out.capability, kCapabilitySize);
      r != 0 && r != ENODATA && r != EOPNOTSUPP) {
    return SaveStep::failed(r);
  }
  const uid_t me = ::geteuid();
  // Giving a capability takes root's rights; set-ID bits, the owner's.
  if (!out.capability.empty() && me != 0) return SaveStep::failed(EPERM);
  if (out.setId != 0 && me != 0 && me != st.st_uid) return SaveStep::failed(EPERM);
  return SaveStep::done();
}

SaveStep givePrivilegesBack(int fd, const Privileges& kept) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return SaveStep::failed(errno);
  if ((now.st_mode & 07777) != kept.mode && ::fchmod(fd, kept.mode) != 0) return SaveStep::failed(errno);
  if (!kept.capability.empty() &&
      ::fsetxattr(fd, "security.capability", kept.capability.data(), kept.capability.size(), 0) != 0) {
    return SaveStep::failed(errno);
  }
  return SaveStep::done();
}

}  // namespace orvale::sys::detail
