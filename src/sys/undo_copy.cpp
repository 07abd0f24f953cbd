// The undo copy of a save in place: its proof, what puts its old text back,
// and the look that the next run takes at the copies a killed run left,
// which acts only on a copy whose proof checks out and only on the file it
// belongs to while that file holds nothing but the copy's two texts.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys::detail {
namespace {

constexpr std::uint64_t kProofMagic = 0x31706f646e75766fULL;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// A 64-bit checksum of `n` bytes, chained from `seed`: four lanes of
// multiply and rotate over 32-byte stripes, then the rest, then mixed.
std::uint64_t hashBytes(const char* p, std::size_t n, std::uint64_t seed) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ULL;
  constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4FULL;
  constexpr std::uint64_t k3 = 0x165667B19E3779F9ULL;
  std::uint64_t lane[4] = {seed + k1 + k2, seed + k2, seed, seed - k1};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    for (int j = 0; j < 4; ++j) lane[j] = std::rotl(lane[j] + w[j] * k2, 31) * k1;
  }
  std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) + std::rotl(lane[3], 18);
  h ^= static_cast<std::uint64_t>(n) * k3;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, sizeof w);
    h = std::rotl(h ^ std::rotl(w * k2, 31) * k1, 27) * k1 + k3;
  }
  for (; i < n; ++i) h = std::rotl(h ^ (static_cast<unsigned char>(p[i]) * k3), 11) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k3;
  h ^= h >> 32;
  return h;
}

// Reads up to `n` bytes at `at` into `into`, as many as there are before
// the end: the count, or -1 with errno.
ssize_t readAt(int fd, char* into, std::size_t n, off_t at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = retryInterrupted([&] { return ::pread(fd, into + got, n - got, at + static_cast<off_t>(got)); });
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The checksum of `size` bytes of the file at `at`, in chunks: 0 or the
// error number, EIO where the file ends first.
int rangeHash(int fd, off_t at, off_t size, std::uint64_t& out) {
  std::vector<char> buffer(kChunk);
  std::uint64_t h = static_cast<std::uint64_t>(size);
  for (off_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - done, static_cast<off_t>(kChunk)));
    ssize_t n = readAt(fd, buffer.data(), want, at + done);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) != want) return EIO;
    h = hashBytes(buffer.data(), want, h);
    done += static_cast<off_t>(want);
  }
  out = h;
  return 0;
}

std::uint64_t proofHash(const UndoProof& p) {
  return hashBytes(reinterpret_cast<const char*>(&p), offsetof(UndoProof, selfHash), kProofMagic);
}

// What tells the file apart from any other, a later one with its inode
// number among them: device, inode, the generation the file system gives
// it, and its birth time, each 0 where the file system keeps none.
void identify(int fd, const struct stat& st, UndoProof& p) {
  p.device = st.st_dev;
  p.inode = st.st_ino;
  // The request is declared to fill a long; ext4 fills an int of it, but a
  // FUSE file system is handed the declared size and may fill all of it.
  long generation = 0;
  p.generation = ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? static_cast<std::uint32_t>(generation) : 0;
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    p.bornSeconds = static_cast<std::uint64_t>(sx.stx_btime.tv_sec);
    p.bornNanos = sx.stx_btime.tv_nsec;
  }
}

bool sameIdentity(const UndoProof& a, const UndoProof& b) {
  return a.device == b.device && a.inode == b.inode && a.generation == b.generation && a.bornSeconds == b.bornSeconds &&
         a.bornNanos == b.bornNanos;
}

// Reads and checks the proof of the copy `held`: written whole (its own
// checksum), of a copy whose size its lengths give, with both texts as
// their checksums say. A copy killed while it was made has none.
bool readProof(int copy, const struct stat& held, UndoProof& p) {
  if (held.st_size < kOldTextAt) return false;
  if (readAt(copy, reinterpret_cast<char*>(&p), sizeof p, 0) != static_cast<ssize_t>(sizeof p)) return false;
  if (p.magic != kProofMagic || p.selfHash != proofHash(p) || p.capabilitySize > sizeof p.capability) return false;
  constexpr std::uint64_t kMost = std::uint64_t{1} << 60;
  if (p.oldSize > kMost || p.paddedSize > kMost || p.textSize > p.paddedSize || p.paddedSize < p.oldSize) return false;
  const auto oldSize = static_cast<off_t>(p.oldSize);
  if (static_cast<std::uint64_t>(held.st_size) != static_cast<std::uint64_t>(newTextAt(oldSize)) + p.paddedSize) {
    return false;
  }
  std::uint64_t h = 0;
  if (rangeHash(copy, kOldTextAt, oldSize, h) != 0 || h != p.oldHash) return false;
  return rangeHash(copy, newTextAt(oldSize), static_cast<off_t>(p.paddedSize), h) == 0 && h == p.newHash;
}

// What the file holds, seen against a killed save's two texts.
enum class Holds {
  oldText,  ///< the old text whole: nothing changed
  newText,  ///< the new text whole, perhaps still padded: the save had finished
  both,     ///< nothing but the two texts, a mix of them
  other,    ///< something neither wrote: another program's
};

// Compares the file, byte by byte, with the old text and the new one where
// each has bytes (and, past the old text, with the spaces that claimed the
// new one's room): 0 or the error number.
int compareTexts(int fd, int copy, const UndoProof& p, off_t length, Holds& holds) {
  const auto oldSize = static_cast<off_t>(p.oldSize);
  const auto textSize = static_cast<off_t>(p.textSize);
  const auto paddedSize = static_cast<off_t>(p.paddedSize);
  holds = Holds::other;
  if (length < std::min(oldSize, textSize) || length > paddedSize) return 0;
  std::vector<char> file(kChunk);
  std::vector<char> oldText(kChunk);
  std::vector<char> newText(kChunk);
  bool allOld = length == oldSize;
  bool allNew = length == textSize || length == paddedSize;
  for (off_t at = 0; at < length;) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(length - at, static_cast<off_t>(kChunk)));
    const ssize_t got = readAt(fd, file.data(), n, at);
    if (got < 0) return errno;
    if (got != static_cast<ssize_t>(n)) return 0;  // cut meanwhile: not what a killed save left
    const auto inOld = static_cast<std::size_t>(std::clamp<off_t>(oldSize - at, 0, static_cast<off_t>(n)));
    if (inOld > 0 && readAt(copy, oldText.data(), inOld, kOldTextAt + at) != static_cast<ssize_t>(inOld)) return EIO;
    if (readAt(copy, newText.data(), n, newTextAt(oldSize) + at) != static_cast<ssize_t>(n)) return EIO;
    const bool isOld = inOld == n && std::memcmp(file.data(), oldText.data(), n) == 0;
    const bool isNew = std::memcmp(file.data(), newText.data(), n) == 0;
    allOld = allOld && isOld;
    allNew = allNew && isNew;
    if (!isOld && !isNew) {
      for (std::size_t i = 0; i < n; ++i) {
        const char c = file[i];
        if (c != newText[i] && (i < inOld ? c != oldText[i] : c != ' ')) return 0;
      }
    }
    at += static_cast<off_t>(n);
  }
  holds = allNew ? Holds::newText : allOld ? Holds::oldText : Holds::both;
  return 0;
}

// Gives back what the proof recorded and a write cleared: the set-ID bits
// where the mode is otherwise as recorded, and a capability the file lost.
int giveRecordedPrivilegesBack(int fd, const UndoProof& p) {
  Privileges kept;
  kept.mode = static_cast<mode_t>(p.mode);
  kept.setId = kept.mode & (S_ISUID | S_ISGID);
  kept.capability.assign(p.capability, p.capability + p.capabilitySize);
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  // Another program's change of mode stays; only what a write cleared comes back.
  if (((now.st_mode & 07777) | kept.setId) != kept.mode) kept.mode = now.st_mode & 07777;
  std::vector<char> have;
  if (!kept.capability.empty() && attributeValue(fd, "security.capability", have, 64) == 0) kept.capability.clear();
  SaveStep r = detail::givePrivilegesBack(fd, kept);
  return r.isDone() ? 0 : r.error();
}

// Clones what can be cloned of `size` bytes of `from` at `fromAt` to `to` at
// 0, whole blocks, and copies the rest: 0 or the error number.
int cloneOrCopy(int from, off_t fromAt, int to, off_t size) {
  struct stat st {};
  off_t cloned = 0;
  if (::fstat(to, &st) == 0 && st.st_blksize > 0) {
    const off_t blocks = size / st.st_blksize * st.st_blksize;
    file_clone_range range{};
    range.src_fd = from;
    range.src_offset = static_cast<std::uint64_t>(fromAt);
    range.src_length = static_cast<std::uint64_t>(blocks);
    range.dest_offset = 0;
    if (blocks > 0 && ::ioctl(to, FICLONERANGE, &range) == 0) cloned = blocks;
  }
  off_t copied = 0;
  int r = copyRange(from, fromAt + cloned, to, cloned, size - cloned, copied);
  return r == 0 && copied != size - cloned ? EIO : r;
}

}  // namespace

int makeProof(int copy, int fd, const struct stat& st, off_t oldSize, off_t textSize, off_t paddedSize,
              const Privileges& kept, UndoProof& proof) {
  proof = UndoProof{};
  proof.magic = kProofMagic;
  identify(fd, st, proof);
  proof.oldSize = static_cast<std::uint64_t>(oldSize);
  proof.textSize = static_cast<std::uint64_t>(textSize);
  proof.paddedSize = static_cast<std::uint64_t>(paddedSize);
  if (int r = rangeHash(copy, kOldTextAt, oldSize, proof.oldHash); r != 0) return r;
  if (int r = rangeHash(copy, newTextAt(oldSize), paddedSize, proof.newHash); r != 0) return r;
  proof.mode = kept.mode;
  if (kept.capability.size() > sizeof proof.capability) return EOVERFLOW;
  proof.capabilitySize = kept.capability.size();
  if (!kept.capability.empty()) std::memcpy(proof.capability, kept.capability.data(), kept.capability.size());
  proof.selfHash = proofHash(proof);
  return 0;
}

int writeProof(int copy, const UndoProof& proof) {
  return writeAllAt(copy, std::string_view(reinterpret_cast<const char*>(&proof), sizeof proof), 0);
}

SaveStep putBack(int copy, const UndoProof& proof, int fd, bool durable) {
  // The old text over the file's first bytes, then the file cut to its
  // length: at every moment the file holds only bytes of the two texts, so
  // a kill here leaves what the next run puts back again. A clone whose
  // last block is partial is refused inside a longer file: whole blocks are
  // cloned, the rest copied.
  const auto oldSize = static_cast<off_t>(proof.oldSize);
  int r = cloneOrCopy(copy, kOldTextAt, fd, oldSize);
  if (r == 0 && ::ftruncate(fd, oldSize) != 0) {
    r = errno;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size == oldSize) r = 0;
  }
  if (r == 0 && durable && ::fdatasync(fd) != 0) r = errno;
  if (r == 0) r = giveRecordedPrivilegesBack(fd, proof);
  return SaveStep::fromErrno(r);
}

Result<KilledSaves> putBackKilledSave(const std::string& path) {
  KilledSaves found;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return found;
  std::string dir;
  std::string name;
  splitPath(path, dir, name);
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return found;
  int failure = 0;
  const std::string prefix = namePrefix(name, "undo-");
  removeLeftAside(folder.get(), prefix, [](const struct stat& held) {
    return held.st_uid == ::geteuid() && (held.st_mode & 07777) == 0600 && held.st_nlink == 1;
  });
  forEachAbandoned(folder.get(), prefix, 0, [&](const std::string& entry, Fd& copyHeld, const struct stat& held) {
    if (failure != 0) return;
    const int copy = copyHeld.get();
    // Only a copy made by this user (or root) that proves what it is:
    // anything else under the name (another user's file, or this user's
    // own moved there) is not read into the file, nor moved, nor removed.
    const bool mine = held.st_uid == ::geteuid();
    UndoProof proof;
    if ((!mine && held.st_uid != 0) || (held.st_mode & 07777) != 0600 || held.st_nlink != 1 ||
        !readProof(copy, held, proof)) {
      found.unproven.push_back(entry);
      return;
    }
    Fd file(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (file.get() < 0 || ::fstat(file.get(), &now) != 0) {
      failure = errno;
      return;
    }
    UndoProof is;
    identify(file.get(), now, is);
    // The copy of another file is not this one's way back: this user's own
    // goes, root's stays.
    const bool same = sameIdentity(proof, is);
    if (!same && !mine) {
      found.unproven.push_back(entry);
      return;
    }
    if (same) {
      Holds holds = Holds::other;
      if (int r = compareTexts(file.get(), copy, proof, now.st_size, holds); r != 0) {
        failure = r;
        return;
      }
      int r = 0;
      switch (holds) {
        case Holds::both: {
          SaveStep back = putBack(copy, proof, file.get(), true);
          r = back.isDone() ? 0 : back.error();
          found.putBack = r == 0;
          break;
        }
        case Holds::newText:
          // The save had finished but for its cut, its privileges, the
          // copy's removal.
          if (now.st_size != static_cast<off_t>(proof.textSize) &&
              (::ftruncate(file.get(), static_cast<off_t>(proof.textSize)) != 0 || ::fdatasync(file.get()) != 0)) {
            r = errno;
          }
          if (r == 0) r = giveRecordedPrivilegesBack(file.get(), proof);
          break;
        case Holds::oldText:
          r = giveRecordedPrivilegesBack(file.get(), proof);
          break;
        case Holds::other:
          found.stale = true;
          break;
      }
      if (r != 0) {
        failure = r;
        return;
      }
    }
    (void)removeIfSame(folder.get(), entry, held, false, &copyHeld);
  });
  if (failure != 0) return std::unexpected(fileFailure("write", path, failure));
  return found;
}

}  // namespace orvale::sys::detail

namespace orvale::sys {
namespace {

// Whether a live run holds an undo copy of the file `st` in the folder of
// `path`: a save in place of it is under way, between the copy's naming
// before its first changed byte and the copy's removal after its last.
bool savedInPlaceNow(const std::string& path, const struct stat& st) {
  std::string dir;
  std::string name;
  detail::splitPath(path, dir, name);
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  const std::string prefix = detail::undoPrefix(name, st.st_ino);
  DIR* listing = ::fdopendir(folder.release());
  if (listing == nullptr) return false;
  bool live = false;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view entry = e->d_name;
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + detail::kSuffix) continue;
    Fd copy(::openat(::dirfd(listing), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (copy.get() >= 0 && ::flock(copy.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      live = true;
      break;
    }
  }
  ::closedir(listing);
  return live;
}

// The file's mark, and whether a save in place of it is under way.
bool markAndSaving(const std::string& path, FileMark& mark) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    mark = FileMark{};
    return false;
  }
  mark = FileMark{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return S_ISREG(st.st_mode) && savedInPlaceNow(path, st);
}

}  // namespace

FileMark steadyMark(const std::string& path) {
  // Up to about two seconds: a save in place takes milliseconds, and a run
  // killed inside one holds nothing.
  FileMark mark;
  for (int waited = 0; waited < 400 && markAndSaving(path, mark); ++waited) ::usleep(5000);
  return mark;
}

bool stillSteady(const std::string& path, const FileMark& mark) {
  FileMark now;
  (void)markAndSaving(path, now);
  return now == mark;
}

}  // namespace orvale::sys
