// Shared by the state file's reading and its save's five ways: replaced by
// rename (replace_file.cpp); in place by clones or by copies through an undo
// copy, or in one write (write_in_place.cpp); and the put-back of a killed
// save's undo copy (undo_copy.cpp). The temporary files' names and their
// cleanup are in temp_file.cpp, the streamed writing of the new text in
// stream_text.cpp. Internal to src/sys.
//
// One result form per layer. A step of a save, anything that save_file.cpp
// and the files above compose into one, gives a SaveStep.
// A thin wrapper around system calls (a write, read or copy loop, the fetch
// of an attribute) gives an int: 0, or the positive error number of the call
// that failed; never a negative number, and never a count in the same value.
// A question that has no failure of its own answers with a bool.
#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/sys.h"

namespace orvale::sys::detail {

/// What a step of a save ends in: done; failed, with the error number that
/// says why; or an answer that sends the save elsewhere, before anything
/// changed (in place; in one write; start again, on what the path names now).
class [[nodiscard]] SaveStep {
 public:
  enum class Kind {
    done,
    failed,        ///< error() says why
    inPlace,       ///< a replacement would change what others see: write in place
    oneWrite,      ///< the folder holds no undo copy: write in place in one write
    startAgain,    ///< the path names another file (or none) now, or the file was cut under a copy
    sourceFailed,  ///< the text's own failure, which the caller keeps
  };
  static SaveStep done() { return SaveStep(Kind::done, 0); }
  static SaveStep failed(int err) { return SaveStep(Kind::failed, err); }
  static SaveStep inPlace() { return SaveStep(Kind::inPlace, 0); }
  static SaveStep oneWrite() { return SaveStep(Kind::oneWrite, 0); }
  static SaveStep startAgain() { return SaveStep(Kind::startAgain, 0); }
  static SaveStep sourceFailed() { return SaveStep(Kind::sourceFailed, 0); }
  /// done for 0, else failed with the error number.
  static SaveStep fromErrno(int err) { return err == 0 ? done() : failed(err); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool isDone() const { return kind_ == Kind::done; }
  [[nodiscard]] int error() const { return err_; }

 private:
  SaveStep(Kind kind, int err) : kind_(kind), err_(err) {}
  Kind kind_;
  int err_;
};

inline bool isSpecial(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

inline Error notRegular(const std::string& path) { return Error{"open " + path + ": not a regular file"}; }

/// Opens the state file for reading (read_file.cpp): "open PATH: reason";
/// a FIFO, a socket or a device refused ("open PATH: not a regular file");
/// with `wholeInMemory`, a regular file larger than the memory the process
/// could ever get too ("read PATH: cannot allocate memory"). `st` describes
/// the open file.
[[nodiscard]] Result<Fd> openForReading(const std::string& path, struct stat& st, bool wholeInMemory);

/// The process may run on more than one processor: a second thread can
/// work beside the first.
inline bool hasSecondProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline int writeAllAt(int fd, std::string_view bytes, off_t at) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = retryInterrupted([&] { return ::pwrite(fd, p, left, at); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

/// Fetches a value whose size the system tells on request into `out`:
/// `get(buffer, size)` is an attribute call (fgetxattr, flistxattr) that,
/// given no buffer, says how many bytes the value has. The first fetch goes
/// into `guess` bytes where that is not 0, else into the size said; a value
/// that grew in between (ERANGE) is asked for again. 0, or the error number
/// with `out` empty.
template <class Get>
int fetchSized(Get get, std::vector<char>& out, std::size_t guess) {
  for (std::size_t size = guess;; size = 0) {
    if (size == 0) {
      const ssize_t said = get(nullptr, 0);
      if (said < 0) {
        const int err = errno;
        out.clear();
        return err;
      }
      size = static_cast<std::size_t>(said);
    }
    out.resize(size);
    const ssize_t n = size == 0 ? 0 : get(out.data(), size);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) {
      const int err = errno;
      out.clear();
      return err;
    }
  }
}

/// The value of the file's extended attribute `name` (fetchSized): 0 or the
/// error number, ENODATA where the file has no such attribute
/// (replace_file.cpp).
int attributeValue(int fd, const char* name, std::vector<char>& value, std::size_t guess = 0);

// "dir/name" into "dir" and "name"; "name" into "." and "name".
inline void splitPath(std::string_view p, std::string& dir, std::string& base) {
  std::string_view::size_type slash = p.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view(".")
                            : slash == 0                    ? p.substr(0, 1)
                                                            : p.substr(0, slash);
  dir.assign(folder.data(), folder.size());
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  base.assign(name.data(), name.size());
}

/// Calls the hook that tests set for this moment of a save (save_file.cpp).
void atSaveMoment(SaveMoment moment);

/// The way a save in place takes that the test seam asks for (save_file.cpp).
InPlaceWay inPlaceWay();

/// Whether `path`, resolved afresh, names the open file `fd`, which still has
/// a name. After a save's last write: a false answer means its text reaches
/// nobody through the path.
inline bool pathNames(const std::string& path, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 && sameFile(held, named);
}

/// An error number that says a replacement cannot carry something over, or
/// cannot be made here: the file is then written in place. Others fail the
/// save.
inline bool meansInPlace(int err) {
  return err == EPERM || err == EACCES || err == EOPNOTSUPP || err == ENOTTY || err == EINVAL;
}

inline SaveStep inPlaceOr(int err) { return meansInPlace(err) ? SaveStep::inPlace() : SaveStep::failed(err); }

// ---- temp_file.cpp: the names of the store's own files, the temporary
// file, and the cleanup.

/// The start of the names of the temporary files for the state file `name`
/// and undo copies; a temporary file's name is that and kSuffix letters.
std::string namePrefix(const std::string& name, std::string_view kind);
inline std::string tempPrefix(const std::string& name) { return namePrefix(name, "tmp-"); }
/// The start of the names of the undo copies that a save in place keeps of
/// the state file `name` whose identity is `ino`: kSuffix letters follow.
std::string undoPrefix(const std::string& name, ino_t ino);
constexpr std::size_t kSuffix = 6;
/// kSuffix random letters.
std::string randomSuffix();

/// Removes the file `name` in `folder` only if it is `held`, the file a run
/// checked as the store's own: it is moved into a folder of the run's own
/// first (mode 0700, which no other user can enter), what was moved is
/// checked there, and only that is removed. A file another program renamed
/// onto the name meanwhile is given back under it, replacing nothing. Where
/// the file system refuses those moves, the file is left where it is, but
/// for a run's own live temporary file (`ownLive`), checked and removed by
/// its name. `open`, the file's descriptor where the caller holds one, is
/// closed once the file is in that folder and checked, before the removal:
/// a FUSE file system keeps an open file it was asked to remove as a hidden
/// file, and the folder could not go. Whether it removed the file.
bool removeIfSame(int folder, const std::string& name, const struct stat& held, bool ownLive = false,
                  Fd* open = nullptr);

/// Calls `each(name, descriptor, stat)` for every regular file in `folder`
/// whose name starts with `prefix` and is `size` bytes long (any length for
/// 0) that no live run holds: a live writer holds a lock on its file for as
/// long as it exists, and the lock dies with the process; the file is open
/// (read-only) and locked by this run during the call, unless `each`
/// closes it.
void forEachAbandoned(int folder, const std::string& prefix, std::size_t size,
                      const std::function<void(const std::string&, Fd&, const struct stat&)>& each);

/// Removes the folders of a run's own, of `prefix`'s pattern, that a run
/// killed inside a removal left (no live run holds their lock): the file in
/// one goes where `ours` says the store could have made it; any other file
/// goes back under the name it was moved from, replacing nothing (where that
/// name is taken, it stays, and so does the folder). Then the folder goes.
void removeLeftAside(int folder, const std::string& prefix, const std::function<bool(const struct stat&)>& ours);

/// Removes the temporary files of the file `st` that killed runs left under
/// names of `prefix`'s pattern: only files the store could have made.
void removeAbandoned(int folder, const std::string& prefix, const struct stat& st);

/// Whether a new name can be made in the folder and renamed over the file
/// `st`, asked before anything is created: done, in place where not, or
/// failed.
SaveStep folderTakesNewNames(int folder, const struct stat& st);

/// A temporary file in a folder: unnamed until it is named where the file
/// system allows, so a killed run leaves nothing; locked while it exists,
/// so that no cleaning run takes it for abandoned; a named one is removed
/// (removeIfSame) on every way out that neither renames nor keeps it.
class Temp {
 public:
  Temp(int folder, std::string prefix) : folder_(folder), prefix_(std::move(prefix)) {}
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp();

  /// An unnamed file, or a named one of the prefix's pattern where the file
  /// system has no unnamed files.
  SaveStep create();
  /// Gives the unnamed file a name of the prefix's pattern: done or failed.
  SaveStep name();
  /// Gives the file a name of `prefix`'s pattern, replacing nothing: an
  /// unnamed file gets it as its first name, a named one is renamed to it.
  /// Done or failed.
  SaveStep nameAs(const std::string& prefix);
  /// Renames the file over `target`, done or failed; once done, the file is
  /// no longer this object's.
  SaveStep renameOver(const std::string& target);
  /// Exchanges the named file with `target`: done or failed (EINVAL where
  /// the file system has no exchange). Once done, the temporary name holds
  /// what `target` held, and is the caller's (takeName).
  SaveStep exchangeWith(const std::string& target);
  /// Leaves the named file for the next run (its lock goes with the process).
  void keep() { name_.clear(); }
  /// The file's name, no longer removed by this object.
  std::string takeName() { return std::exchange(name_, {}); }

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  int folder_;
  std::string prefix_;
  Fd fd_;
  std::string name_;
};

// ---- stream_text.cpp

/// Writes the pieces of the source's text into the file `fd` from offset
/// `at` on, where the file ends: done, failed with the write's error
/// number, or source failed with its failure in `sourceFailure`.
SaveStep streamText(int fd, off_t at, const TextSource& source, bool durable, std::optional<Error>& sourceFailure);

// ---- write_in_place.cpp and undo_copy.cpp

/// What a write into a file clears: set-user-ID and set-group-ID bits, and
/// a file capability ("security.capability").
struct Privileges {
  mode_t setId = 0;
  mode_t mode = 0;
  std::vector<char> capability;
};

/// Reads what a write into the file `st` clears: done; failed with EPERM
/// where this run could not give it back afterwards (a capability, not
/// root; set-ID bits of another user's file, not root), or with the error
/// number of the read.
SaveStep readPrivileges(int fd, const struct stat& st, Privileges& out);

/// Gives back what readPrivileges read where a write cleared it: done or
/// failed.
SaveStep givePrivilegesBack(int fd, const Privileges& kept);

/// Copies `size` bytes of `from` at `fromAt` to `to` at `toAt`, in the
/// kernel: no memory of the process holds them. 0 or the error number;
/// `copied` says how many bytes went, fewer than `size` where the source
/// ended first (another program cut it).
int copyRange(int from, off_t fromAt, int to, off_t toAt, off_t size, off_t& copied);

/// Spaces from offset `from` to `to`: the padding that lets a shorter text
/// cover the old one, or the claim of the space a longer one needs.
int padWithSpaces(int fd, off_t from, off_t to);

// ---- undo_copy.cpp: the undo copy, made, proved and put back.
//
// An undo copy holds, in one file: its proof at offset 0, the old text at
// kOldTextAt, and the new text, padded with spaces to at least the old
// length, at newTextAt(old length) up to the copy's end. The proof is
// written last, flushed, and only then does the copy get its undo name.

constexpr off_t kOldTextAt = off_t{64} << 10;
/// Where the new text starts in an undo copy whose old text has `oldSize`
/// bytes: the next 64 KiB boundary, which a clone from there needs.
inline off_t newTextAt(off_t oldSize) { return (kOldTextAt + oldSize + kOldTextAt - 1) / kOldTextAt * kOldTextAt; }

/// What proves an undo copy: the file it belongs to, the lengths and
/// checksums of both texts, and the privileges the file had.
struct UndoProof {
  std::uint64_t magic = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t generation = 0;  ///< tells a reused inode number apart, where the file system keeps one
  std::uint64_t bornSeconds = 0;
  std::uint64_t bornNanos = 0;
  std::uint64_t oldSize = 0;
  std::uint64_t oldHash = 0;
  std::uint64_t textSize = 0;    ///< the new text's length
  std::uint64_t paddedSize = 0;  ///< its length with the padding, at least oldSize
  std::uint64_t newHash = 0;     ///< of the padded new text
  std::uint64_t mode = 0;        ///< the file's permission bits, set-ID bits among them
  std::uint64_t capabilitySize = 0;
  unsigned char capability[64] = {};
  std::uint64_t selfHash = 0;  ///< of every field above
};

/// Fills in the proof of the undo copy `copy` for the file `fd`: its
/// identity, the checksums of both texts read from the copy, the
/// privileges. 0 or the error number.
int makeProof(int copy, int fd, const struct stat& st, off_t oldSize, off_t textSize, off_t paddedSize,
              const Privileges& kept, UndoProof& proof);

/// Writes the proof at the start of the copy: 0 or the error number.
int writeProof(int copy, const UndoProof& proof);

/// Puts the old text of the undo copy back over the file `fd`, cut to its
/// length and flushed with `durable`, then gives back the privileges the
/// proof recorded: done or failed.
SaveStep putBack(int copy, const UndoProof& proof, int fd, bool durable);

/// What putBackKilledSave's namesake in sys.h does.
Result<KilledSaves> putBackKilledSave(const std::string& path);

// ---- replace_file.cpp and write_in_place.cpp: the ways of a save.

/// Replaces the file by a temporary file in its folder holding the source's
/// text.
SaveStep replaceFile(const std::string& path, int fd, const struct stat& st, const TextSource& source, bool durable,
                     std::optional<Error>& sourceFailure);

/// In place through an undo copy in the folder, by clones where the file
/// system makes them, else by copies: done, failed, source failed, start
/// again (after the old text was put back); or one write where the folder
/// holds no undo copy, and then nothing was changed or made. Privileges
/// are given back before the undo copy goes.
SaveStep inPlaceWithUndo(int fd, const std::string& path, const struct stat& st, const TextSource& source,
                         const Privileges& kept, bool durable, std::optional<Error>& sourceFailure);

/// Writes `text` over the file itself in one write, where the folder holds
/// no undo copy: done, failed, or start again (after the old bytes were
/// written back). `text` may be padded with spaces on the way.
SaveStep writeInPlace(int fd, const std::string& path, const struct stat& st, std::string& text, const Privileges& kept,
                      bool durable);

}  // namespace orvale::sys::detail
