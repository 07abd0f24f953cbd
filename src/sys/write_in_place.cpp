// Writing the state file in place, where a replacement would change what
// others see, in one of three ways: through an undo copy by clones where
// the file system makes them, the file's bytes never overwritten; through
// an undo copy by copies, the space claimed first; or, where the folder
// holds no undo copy, in one write, the old bytes put back on failure.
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

}  // namespace

int padWithSpaces(int fd, off_t from, off_t to) {
  const std::string spaces(std::size_t{64} << 10, ' ');
  while (from < to) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(spaces.size())));
    if (int r = writeAllAt(fd, std::string_view(spaces.data(), n), from); r != 0) return r;
    from += static_cast<off_t>(n);
  }
  return 0;
}

int copyRange(int from, off_t fromAt, int to, off_t toAt, off_t size, off_t& copied) {
  copied = 0;
  off_t in = fromAt;
  off_t out = toAt;
  while (copied < size) {
    ssize_t n = retryInterrupted(
        [&] { return ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - copied), 0); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    copied += n;
  }
  return 0;
}

namespace {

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

// What a clone into the file and the clone back may take of the file
// system's own records, kept free before the first changed byte.
constexpr std::uint64_t kCloneRecords = std::uint64_t{4} << 20;

// Clones the file's old text into the undo copy at kOldTextAt, to its end
// whatever its length now: 0 or the error number.
int cloneOld(int fd, int copy) {
  file_clone_range range{};
  range.src_fd = fd;
  range.dest_offset = static_cast<std::uint64_t>(kOldTextAt);
  return ::ioctl(copy, FICLONERANGE, &range) == 0 ? 0 : errno;
}

// Puts the new text, `size` bytes at `at` in the undo copy, over the start
// of the file: cloned to the copy's end, or copied. 0 or the error number.
int putNew(int copy, off_t at, off_t size, int fd, bool clones) {
  if (clones) {
    file_clone_range range{};
    range.src_fd = copy;
    range.src_offset = static_cast<std::uint64_t>(at);
    return ::ioctl(fd, FICLONERANGE, &range) == 0 ? 0 : errno;
  }
  off_t copied = 0;
  int r = copyRange(copy, at, fd, 0, size, copied);
  return r == 0 && copied != size ? EIO : r;
}

// Flushes the undo copy with its proof and gives it its undo name, before
// the file's first changed byte.
SaveStep nameUndo(Temp& undo, int folder, const std::string& prefix, bool durable) {
  if (durable && ::fsync(undo.fd()) != 0) return SaveStep::failed(errno);
  if (SaveStep r = undo.nameAs(prefix); !r.isDone()) return r;
  if (durable && ::fsync(folder) != 0) return SaveStep::failed(errno);
  return SaveStep::done();
}

}  // namespace

// In place, through an undo copy in the folder that holds both texts:
//  - The old text goes into the undo copy: cloned where the file system
//    clones (btrfs, XFS with reflink), which takes no space for the data;
//    elsewhere copied by the kernel, so that no memory of the process holds
//    it. A file another run cut meanwhile starts the attempt again.
//  - The new text streams into the undo copy after the old one, padded with
//    spaces to at least the old length. A full disk, a quota or a file-size
//    limit fails here, with nothing changed.
//  - The free space must still hold what the rest takes, or the save fails
//    with ENOSPC before anything changed: with clones, what they take of the
//    file system's own records (kCloneRecords); without, on a copy-on-write
//    file system (or a file sharing extents), what an overwrite and writing
//    the old bytes back each take, and an eighth and 1 MiB more for the
//    records (roomForOverwrite). Elsewhere an overwrite takes no new space.
//  - The copy's proof goes in last (the file's identity, both texts'
//    lengths and checksums, its privileges); the copy is flushed and only
//    then gets its undo name, replacing nothing, before the first changed
//    byte. Until then it has no name, or a temporary file's name where the
//    file system has no unnamed files.
//  - Without clones, the space beyond the old length is claimed by writing
//    spaces there: a failure there is cut back, and until the overwrite the
//    file still reads as the old document, which JSON allows to end in white
//    space.
//  - The new text is cloned, or copied, into the file from offset 0 (its
//    inode and hard links stay), and the file is cut to the text's length: a
//    kill before the cut leaves the new document followed by spaces. The
//    set-ID bits and capability a write cleared are given back, and only
//    then does the undo copy go.
// The clone replaces the file's extents one after another and is not
// all-or-nothing on either file system (btrfs and XFS each commit every
// extent on its own), nor is it against a kill: killed during the clone of
// a 32 MiB file of 2048 extents, the target held a mix of both texts in 32
// of 40 trials on btrfs and 37 of 40 on XFS (Linux 6.18;
// tests/fault/clone_kill.py); nor is the copy. A failure, of the clone or
// copy, of the cut, of the flush, or a path that names another file once
// the text is in, puts the old text back from the undo copy (a clone back
// takes only records, kept free above); a kill leaves the undo copy, which
// the next run puts back where the file holds nothing but its two texts
// (putBackKilledSave).
SaveStep inPlaceWithUndo(int fd, const std::string& path, const struct stat& st, const TextSource& source,
                         const Privileges& kept, bool durable, std::optional<Error>& sourceFailure) {
  const InPlaceWay way = inPlaceWay();
  if (way == InPlaceWay::oneWrite) return SaveStep::oneWrite();
  std::string dir;
  std::string name;
  splitPath(path, dir, name);
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The undo copy must be removable afterwards: a folder that takes no new
  // names (not writable, append-only) is written over in one write.
  if (folder.get() < 0 || !folderTakesNewNames(folder.get(), st).isDone()) return SaveStep::oneWrite();
  // What killed runs left under a temporary name: the undo copy is made
  // under one where the file system has no unnamed files.
  removeAbandoned(folder.get(), tempPrefix(name), st);
  Temp undo(folder.get(), tempPrefix(name));
  if (!undo.create().isDone()) return SaveStep::oneWrite();
  const bool clones = way == InPlaceWay::any && cloneOld(fd, undo.fd()) == 0;
  off_t oldSize = 0;
  if (clones) {
    struct stat copy {};
    if (::fstat(undo.fd(), &copy) != 0) return SaveStep::failed(errno);
    oldSize = copy.st_size - kOldTextAt;
  } else {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return SaveStep::failed(errno);
    // A file system that copies no range between its files writes the text
    // over from memory instead.
    if (int r = copyRange(fd, 0, undo.fd(), kOldTextAt, now.st_size, oldSize); r != 0) {
      return r == EXDEV || r == EOPNOTSUPP || r == EINVAL || r == ENOSYS ? SaveStep::oneWrite() : SaveStep::failed(r);
    }
    // Cut by another run while it was copied: the old text is not whole.
    if (oldSize != now.st_size) return SaveStep::startAgain();
  }
  const off_t newAt = newTextAt(oldSize);
  if (::ftruncate(undo.fd(), newAt) != 0) return SaveStep::failed(errno);
  if (SaveStep r = streamText(undo.fd(), newAt, source, clones && durable, sourceFailure); !r.isDone()) return r;
  struct stat made {};
  if (::fstat(undo.fd(), &made) != 0) return SaveStep::failed(errno);
  const off_t textSize = made.st_size - newAt;
  const off_t size = std::max(textSize, oldSize);
  if (int r = padWithSpaces(undo.fd(), newAt + textSize, newAt + size); r != 0) return SaveStep::failed(r);
  if (clones) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return SaveStep::failed(errno);
    if (static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize) < kCloneRecords) {
      return SaveStep::failed(ENOSPC);
    }
  } else if (SaveStep r = roomForOverwrite(fd, oldSize, size); !r.isDone()) {
    return r;
  }
  UndoProof proof;
  if (int r = makeProof(undo.fd(), fd, st, oldSize, textSize, size, kept, proof); r != 0) return SaveStep::failed(r);
  if (int r = writeProof(undo.fd(), proof); r != 0) return SaveStep::failed(r);
  if (SaveStep r = nameUndo(undo, folder.get(), undoPrefix(name, st.st_ino), durable); !r.isDone()) return r;
  if (!clones) {
    if (SaveStep r = claimTail(fd, oldSize, size, durable); !r.isDone()) return r;
  }
  atSaveMoment(SaveMoment::wayBackMade);
  // Puts the old text and the privileges back: the copy stays for the next
  // run where that fails.
  auto restore = [&](SaveStep failure) {
    if (!putBack(undo.fd(), proof, fd, durable).isDone()) undo.keep();
    return failure;
  };
  if (int r = putNew(undo.fd(), newAt, size, fd, clones); r != 0) return restore(SaveStep::failed(r));
  if (textSize < size && ::ftruncate(fd, textSize) != 0) return restore(SaveStep::failed(errno));
  if (durable && ::fdatasync(fd) != 0) return restore(SaveStep::failed(errno));
  if (SaveStep r = givePrivilegesBack(fd, kept); !r.isDone()) return restore(r);
  atSaveMoment(SaveMoment::written);
  // The path must name the file still, now that the text is in: else the
  // file it no longer names gets its old text back, and the save starts
  // again on what the path names now.
  if (!pathNames(path, fd)) return restore(SaveStep::startAgain());
  return SaveStep::done();
}

// Where the folder takes no new file (not writable), the text is made whole
// and goes in as one write from offset 0, padded with spaces to at least the
// old length, after the free space is checked and the space beyond the old
// length claimed as above; a failure, or a path that names another file
// once the text is in, puts back the old bytes, read first. No undo copy can
// be kept there: a crash inside the one overwrite can still tear the file.
SaveStep writeInPlace(int fd, const std::string& path, const struct stat& st, std::string& text, const Privileges& kept,
                      bool durable) {
  Bytes old(static_cast<std::size_t>(st.st_size));
  if (int r = readFromStart(fd, old); r != 0) return SaveStep::failed(r);
  const auto oldSize = static_cast<off_t>(old.size());
  const std::size_t textSize = text.size();
  if (textSize < old.size()) text.append(old.size() - textSize, ' ');
  const auto size = static_cast<off_t>(text.size());
  if (SaveStep r = roomForOverwrite(fd, oldSize, size); !r.isDone()) return r;
  if (SaveStep r = claimTail(fd, oldSize, size, durable); !r.isDone()) return r;
  atSaveMoment(SaveMoment::wayBackMade);
  auto restore = [&](SaveStep failure) {
    (void)writeAllAt(fd, old.view(), 0);
    (void)::ftruncate(fd, oldSize);
    if (durable) (void)::fdatasync(fd);
    (void)givePrivilegesBack(fd, kept);
    return failure;
  };
  if (int r = writeAllAt(fd, text, 0); r != 0) return restore(SaveStep::failed(r));
  if (text.size() > textSize && ::ftruncate(fd, static_cast<off_t>(textSize)) != 0) {
    return restore(SaveStep::failed(errno));
  }
  if (durable && ::fdatasync(fd) != 0) return restore(SaveStep::failed(errno));
  if (SaveStep r = givePrivilegesBack(fd, kept); !r.isDone()) return restore(r);
  atSaveMoment(SaveMoment::written);
  if (!pathNames(path, fd)) return restore(SaveStep::startAgain());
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
