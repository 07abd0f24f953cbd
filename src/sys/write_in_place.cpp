// Writing the state file in place, where a replacement would change what
// others see: the space claimed first, the text in one overwrite, and the
// old bytes put back on failure, by a clone where copy-on-write needs one.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys::detail {
namespace {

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

}  // namespace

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
  atSaveMoment(SaveMoment::cloned);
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

}  // namespace orvale::sys::detail
