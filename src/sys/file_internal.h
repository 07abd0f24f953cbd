// Shared by the state file's reading, replacement by rename and writing in
// place: the outcome of a step of a save, and the small functions more than
// one of them uses. Internal to src/sys.
//
// One result form per layer. A step of a save, anything that save_file.cpp,
// replace_file.cpp and write_in_place.cpp compose into one, gives a SaveStep.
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/sys.h"

namespace orvale::sys::detail {

/// What a step of a save ends in: done; failed, with the error number that
/// says why; or an answer that sends the save elsewhere (in place, before
/// anything changed; start again, on what the path names now).
class [[nodiscard]] SaveStep {
 public:
  enum class Kind {
    done,
    failed,        ///< error() says why
    inPlace,       ///< a replacement would change what others see: write in place
    startAgain,    ///< the path names another file (or none) now: the save starts again on it
    sourceFailed,  ///< the text's own failure, which the caller keeps
  };
  static SaveStep done() { return SaveStep(Kind::done, 0); }
  static SaveStep failed(int err) { return SaveStep(Kind::failed, err); }
  static SaveStep inPlace() { return SaveStep(Kind::inPlace, 0); }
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

/// Whether `path`, resolved afresh, names the open file `fd`, which still has
/// a name. After a save's last write: a false answer means its text reaches
/// nobody through the path.
inline bool pathNames(const std::string& path, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 && sameFile(held, named);
}

/// The start of the names of the temporary files for the state file `name`
/// (replace_file.cpp); a temporary file's name is that and kSuffix letters.
std::string namePrefix(const std::string& name, std::string_view kind);
inline std::string tempPrefix(const std::string& name) { return namePrefix(name, "tmp-"); }
/// The start of the names of the undo copies that a save in place keeps of
/// the state file `name` whose identity is `ino`: kSuffix letters follow.
std::string undoPrefix(const std::string& name, ino_t ino);
constexpr std::size_t kSuffix = 6;
/// kSuffix random letters.
std::string randomSuffix();

/// Removes the file `name` in `folder` only if it is `held`, the file a run
/// checked as the store's own: it is renamed to a fresh name of `prefix`'s
/// pattern first, what was moved is checked, and only that is removed. A file
/// another program renamed onto the name meanwhile is given back under it,
/// replacing nothing. Whether it removed the file.
bool removeIfSame(int folder, const std::string& name, const struct stat& held, const std::string& prefix);

/// Writes the pieces of the source's text into the empty file `fd` from
/// offset 0 (replace_file.cpp): done, failed with the write's error number,
/// or source failed with its failure in `sourceFailure`.
SaveStep streamText(int fd, const TextSource& source, bool durable, std::optional<Error>& sourceFailure);

/// Whether a new name can be made in the folder and renamed over the file
/// `st`, asked before anything is created: done, in place where not, or
/// failed (replace_file.cpp).
SaveStep folderTakesNewNames(int folder, const struct stat& st);

/// A temporary file in a folder: unnamed until it is named where the file
/// system allows, so a killed run leaves nothing; locked while it exists,
/// so that no cleaning run takes it for abandoned; a named one is removed
/// (removeIfSame) on every way out that neither renames nor keeps it
/// (replace_file.cpp).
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
  /// Renames the file over `target`, done or failed; once done, the file is
  /// no longer this object's.
  SaveStep renameOver(const std::string& target);
  /// Leaves the named file for the next run (its lock goes with the process).
  void keep() { name_.clear(); }

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  int folder_;
  std::string prefix_;
  Fd fd_;
  std::string name_;
};

/// Clones (or copies) `size` bytes of the undo copy `undo` over the file
/// `fd`, cut to that length, and flushes with `durable`: done or failed
/// (write_in_place.cpp).
SaveStep putBack(int undo, int fd, off_t size, bool durable);

/// What saveFile's namesake in sys.h does (replace_file.cpp).
Result<bool> putBackKilledSave(const std::string& path);

/// What a write into a file clears: set-user-ID and set-group-ID bits, and
/// a file capability ("security.capability").
struct Privileges {
  mode_t setId = 0;
  mode_t mode = 0;
  std::vector<char> capability;
};

/// Reads what a write into the file `st` clears (write_in_place.cpp): done;
/// failed with EPERM where this run could not give it back afterwards (a
/// capability, not root; set-ID bits of another user's file, not root), or
/// with the error number of the read.
SaveStep readPrivileges(int fd, const struct stat& st, Privileges& out);

/// Gives back what readPrivileges read: done or failed.
SaveStep givePrivilegesBack(int fd, const Privileges& kept);

/// Replaces the file by a temporary file in its folder holding the source's
/// text (replace_file.cpp).
SaveStep replaceFile(const std::string& path, int fd, const struct stat& st, const TextSource& source, bool durable,
                     std::optional<Error>& sourceFailure);

/// In place through an undo copy and a temporary file in the folder, by
/// clones where the file system makes them (write_in_place.cpp): done,
/// failed, source failed; or in place where the folder holds neither, and
/// then nothing was changed or made.
SaveStep inPlaceWithUndo(int fd, const std::string& path, const struct stat& st, const TextSource& source, bool durable,
                         std::optional<Error>& sourceFailure);

/// Writes `text` over the file itself in one write, where the folder holds
/// no undo copy: done or failed (write_in_place.cpp). `text` may be padded
/// with spaces on the way.
SaveStep writeInPlace(int fd, const struct stat& st, std::string& text, bool durable);

}  // namespace orvale::sys::detail
