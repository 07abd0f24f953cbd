// Platform layer: descriptors, error texts, the argument vector, the terminal
// test, local time and the state file's read and careful save. Internal to the
// project: the modules link it, adapter authors never include it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvale/error.h"
#include "orvale/output.h"
#include "sys/fd.h"

namespace orvale::sys {

/// The lower-case reason text of an error number: the store's table verbatim
/// ("disc quota exceeded"), other numbers as the lower-cased system text,
/// unknown numbers "errno N".
[[nodiscard]] std::string reason(int errnum);

/// "OP PATH: reason", the text of every file failure.
[[nodiscard]] Error fileFailure(std::string_view op, std::string_view path, int errnum);

/// An Output over a descriptor: one write(2) per call, looping on short and
/// interrupted writes, no buffering. A failure reads "write NAME: reason".
class FdOutput final : public Output {
 public:
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
  std::string name_;
};

/// Process-wide outputs over descriptors 1 and 2 ("/dev/stdout", "/dev/stderr").
[[nodiscard]] FdOutput& standardOutput();
[[nodiscard]] FdOutput& standardError();

/// Writes all bytes to a descriptor; the error number on failure, else 0.
int writeAll(int fd, std::string_view bytes);

/// The process's argument vector, element zero the invocation name. Captured
/// before any static constructor of the program runs.
[[nodiscard]] const std::vector<std::string>& args();
/// Replaces the captured vector (tests and embedding programs).
void setArgs(std::vector<std::string> args);

/// True when the terminal-attributes request on `fd` succeeds.
[[nodiscard]] bool isTerminal(int fd);

/// Ends the process at once with `code`; every line written before is out,
/// since nothing of the system buffers.
[[noreturn]] void exitProcess(int code);

/// Makes a write beyond the file-size limit fail with EFBIG, like any other
/// failed write, instead of ending the process: SIGXFSZ is ignored, by the
/// first call in the process only. The runtime's start-up calls it; saveFile
/// calls it as well, for a program that never went through that start-up.
void ignoreFileSizeSignal();

/// A wall-clock instant: seconds and nanoseconds since the epoch.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  [[nodiscard]] bool isZero() const { return seconds == 0 && nanos == 0; }
  friend bool operator==(const Instant&, const Instant&) = default;
};

/// An instant broken down in a zone.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  std::string zone;        ///< the zone's abbreviation, empty when it has none
  long offsetSeconds = 0;  ///< east of UTC
};

[[nodiscard]] Instant now();
/// The instant in the process's local zone (TZ as the C library reads it).
[[nodiscard]] CivilTime localTime(Instant t);

/// Bytes read whole from a file, kept alive by whoever holds the pointer.
/// Large buffers come from page-aligned memory that asks for huge pages.
class Bytes {
 public:
  Bytes() = default;
  /// With `populate` false, the pages of a large buffer are made as it is
  /// first written, not at once.
  explicit Bytes(std::size_t capacity, bool populate = true);
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  [[nodiscard]] char* data() { return data_; }
  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }
  /// Makes the pages of bytes [from, to) at once where the buffer was made
  /// without them (a hint: nothing happens where the system cannot).
  void makePages(std::size_t from, std::size_t to);
  void resize(std::size_t n);   ///< n <= capacity()
  void reserve(std::size_t n);  ///< keeps the content

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

/// Reads a large regular file whole on a thread of its own, so that its
/// bytes can be worked on as they arrive: the first text().size() bytes (the
/// size the file had when opened) are read in order into a buffer that never
/// moves, and waitFor() says how many are there. finish() gives the file's
/// bytes; where the file turned out longer or shorter than its size said,
/// whole() is false and what was made of the arriving bytes must be made
/// again from them.
class ReadAhead {
 public:
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  /// Opens the file as readFile does, with its failures. True: the thread
  /// reads it; false: it is not worth reading ahead (small, not a regular
  /// file, one processor, or no thread to be had) and nothing was started.
  [[nodiscard]] Result<bool> start(const std::string& path);
  /// The bytes, of the size the file had when opened; only the first
  /// waitFor() of them may be read before finish().
  [[nodiscard]] std::string_view text() const { return {bytes_.data(), size_}; }
  /// Waits until the first `count` bytes have arrived, or the read has
  /// ended: how many may be read, at least min(count, text().size()) (past
  /// a failed or short read they hold nothing of the file).
  std::size_t waitFor(std::size_t count);
  /// Ends the read: the file's bytes (read on in order if it grew), or the
  /// read's failure, as readFile gives it.
  [[nodiscard]] Result<Bytes> finish();
  /// After finish: the file held exactly text().size() bytes.
  [[nodiscard]] bool whole() const { return whole_; }

 private:
  void readPieces();

  std::string path_;
  Fd fd_;
  Bytes bytes_;
  std::size_t size_ = 0;
  std::atomic<std::size_t> arrived_{0};
  std::atomic<bool> stopping_{false};
  int err_ = 0;         // written by the thread, read after it ends
  bool short_ = false;  // likewise
  bool whole_ = false;
  std::thread thread_;
};

/// The digest of one block of the state file (PieceFile), fed its bytes in
/// order in pieces of any size: eight independent 64-bit lanes, each taking
/// one 8-byte word of every 64 bytes, then mixed with the length. Fast and
/// not cryptographic: it tells a file that another program changed from the
/// one read before, not a file made by someone who wants the digests to
/// match, who could write the state file anyway.
class BlockDigest {
 public:
  void add(const char* bytes, std::size_t size);
  /// The digest of every byte added so far; more may be added after.
  [[nodiscard]] std::uint64_t value() const;
  /// The digest of `size` bytes at once.
  [[nodiscard]] static std::uint64_t of(const char* bytes, std::size_t size);
  /// Set (by tests) to take digests with the portable code where the
  /// processor has AVX2; both give the same digests.
  static bool& portableOnly();

 private:
  static constexpr std::size_t kStripe = 64;
  void stripes(const unsigned char* p, std::size_t count);

  std::uint64_t lanes_[8] = {};
  std::uint64_t stripe_ = 0;  // stripes taken so far: each is weighed by its place
  std::uint64_t length_ = 0;
  unsigned char carry_[kStripe] = {};
  std::size_t carried_ = 0;
};

/// The state file read once front to back in pieces, then read again at
/// places, each place checked against what the first read found there: a
/// digest of every block of kBlock bytes is taken as the bytes pass.
class PieceFile {
 public:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  /// Opens `path` for reading with readFile's refusals and failure texts
  /// (FIFOs, sockets, devices; a directory's read fails), but without
  /// refusing a file larger than the memory the process could get.
  [[nodiscard]] static Result<std::shared_ptr<PieceFile>> open(const std::string& path);

  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;
  ~PieceFile();

  /// The next bytes in order, at most `size`, into `into`: how many, 0
  /// once the file is done; a failed read as readFile reports it.
  [[nodiscard]] Result<std::size_t> readNext(char* into, std::size_t size);
  /// How many bytes readNext gave so far.
  [[nodiscard]] std::uint64_t size() const { return size_; }
  /// The `size` bytes at `offset` (within what readNext gave) into `into`,
  /// every block they touch read whole and checked against its digest:
  /// a failure when the file no longer holds what readNext gave there
  /// (changedSinceRead("read", path)). A range past what readNext gave
  /// fails too ("read PATH: past the bytes read so far"). Safe to call
  /// from several threads at once, but not beside readNext.
  [[nodiscard]] Result<> readAt(std::uint64_t offset, char* into, std::size_t size) const;
  /// Whether the path still names the file read and it still holds exactly
  /// what readNext gave (same length, same digests: it is read again in
  /// pieces); a failed read as readFile reports it.
  [[nodiscard]] Result<bool> unchanged() const;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  PieceFile(std::string path, Fd fd);
  // The last block that readAt read for a range covering it in part, once
  // checked.
  struct LastPart {
    std::mutex mutex;
    std::unique_ptr<char[]> bytes;
    std::uint64_t index = 0;
    bool holds = false;
  };
  mutable LastPart lastPart_;
  // The digest that the bytes of block `index` had when readNext gave them.
  [[nodiscard]] std::uint64_t digestOf(std::uint64_t index) const;
  // Takes `count` bytes that readNext gives into the digests.
  void take(const char* bytes, std::size_t count);

  std::string path_;
  Fd fd_;
  std::uint64_t size_ = 0;
  std::vector<std::uint64_t> digests_;  // of every whole block given
  BlockDigest last_;                    // of the block being given, not yet whole
  std::uint64_t lastDigest_ = 0;        // last_.value(), kept for readAt
  bool done_ = false;                   // readNext met the end
};

/// PieceFile::unchanged() of `file` on a thread of its own, started by the
/// constructor where the process may run on a second processor, so that
/// the caller works meanwhile; otherwise, or where no thread can be had,
/// in the caller's thread when waited for. The destructor waits for the
/// thread.
class UnchangedBeside {
 public:
  explicit UnchangedBeside(std::shared_ptr<const PieceFile> file);
  UnchangedBeside(const UnchangedBeside&) = delete;
  UnchangedBeside& operator=(const UnchangedBeside&) = delete;
  ~UnchangedBeside();
  /// What unchanged() gave; once only.
  [[nodiscard]] Result<bool> wait();

 private:
  std::shared_ptr<const PieceFile> file_;
  std::optional<Result<bool>> found_;  // written by the thread, read after it ends
  std::thread thread_;
};

/// The failure of a read at a place the file no longer holds: "VERB PATH:
/// the file was changed by another program since it was read".
[[nodiscard]] Error changedSinceRead(std::string_view verb, const std::string& path);

/// Reads a file whole: "open PATH: reason" or "read PATH: reason". A FIFO, a
/// socket or a device is refused at once ("open PATH: not a regular file"),
/// and a file larger than the memory the process could ever get fails
/// before it is read ("read PATH: cannot allocate memory").
[[nodiscard]] Result<Bytes> readFile(const std::string& path);

/// Reads a file whole unless its content equals `expected`: nothing (the
/// caller keeps using `expected`) when it does, else the file's bytes.
/// Failures as readFile.
[[nodiscard]] Result<std::optional<Bytes>> readFileIfSame(const std::string& path, std::string_view expected);

/// Makes the text of a save: hands it to `output` in pieces, in order, and
/// gives its own failure or the output's.
using TextSource = std::function<Result<>(Output& output)>;

/// Writes the text that `source` makes to `path` so that a failure (the
/// source's own, or "open PATH: reason", "open PATH: not a regular file",
/// "write PATH: reason") leaves the file's previous bytes. The text goes into
/// a temporary file (in place: the undo copy) piece by piece as it is made;
/// a file that does not exist yet, and a file written in place in a folder
/// that takes no new file, get the text whole, made before the file changes.
/// The file is replaced through a temporary file in its folder carrying its
/// permission bits, owner, group, ACL, extended attributes and file flags,
/// exchanged with it; it is written in place only when a replacement would
/// change what others see (several hard links, something that cannot be
/// carried over, a folder where no new name can be made). With `durable` the
/// new text, and the folder entry naming it, reach the device before success
/// is reported. A file that another program replaces, moves or removes after
/// the save opened it is not written, and success is reported only when the
/// path, resolved afresh after the text is in, names the file that holds it:
/// otherwise the attempt undoes what it wrote, and the save starts again on
/// what the path names then (as it does on a file another run cut while its
/// old text was copied), and fails ("write PATH: replaced by another program
/// at every attempt to save") when that keeps happening.
[[nodiscard]] Result<> saveFile(const std::string& path, const TextSource& source, bool durable);

/// What the look at a state file's undo copies found, before it is read.
struct KilledSaves {
  /// The old text of a save in place that was killed was put back: the file
  /// held nothing but its old and its new text, a mix of both.
  bool putBack = false;
  /// A copy of a killed save was found where another program wrote the file
  /// since: the file was left as it is, the copy removed.
  bool stale = false;
  /// Files under an undo copy's name that do not prove to be one this user
  /// made, left where they are, unread into the file.
  std::vector<std::string> unproven;
};

/// Looks at the undo copies that killed saves in place left beside the
/// state file and no live run holds; only a copy whose proof checks out (its
/// checksums, the very file it belongs to, a copy this user made) counts.
/// Where the file holds nothing but the copy's old and new text, a mix of
/// both, the old text is put back; where it holds the new text whole, that
/// save had finished and the file is kept (its padding cut); either way the
/// privileges the proof recorded are given back. A file another program
/// wrote since is left as it is. The copy then goes; so does a proved copy
/// of a file the path no longer names. Anything else under an undo name is
/// left where it is. "write PATH: reason" when a text could not be put back.
[[nodiscard]] Result<KilledSaves> putBackKilledSave(const std::string& path);

/// What tells whether a file changed between two looks at it: its
/// identity, size, and times of change.
struct FileMark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanos = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanos = 0;
  friend bool operator==(const FileMark&, const FileMark&) = default;
};

/// The mark of the file the path names once no save in place of it is under
/// way (a live run holds its undo copy): waits for that a bounded time,
/// about two seconds, then gives the mark as it is.
[[nodiscard]] FileMark steadyMark(const std::string& path);

/// Whether the file still has `mark`: a read made in between saw one text.
[[nodiscard]] bool stillSteady(const std::string& path, const FileMark& mark);

/// The moments of a save at which tests change the file or its folder.
enum class SaveMoment {
  opened,       ///< the file is open; nothing is written
  checked,      ///< the path was found to name the open file (its folder, for a replacement)
  wayBackMade,  ///< in place: the undo copy is named, or the old bytes are read; the file has not changed
  streaming,    ///< the first piece of the text is written (not into the file itself)
  written,      ///< the text is in (renamed in, or written in place); not yet reported
  cleaning,     ///< a file a killed run left is moved aside to be removed; not yet checked
};

/// The moment's name, as above ("wayBackMade"): for test output.
[[nodiscard]] std::string_view nameOf(SaveMoment moment);
/// Prints the moment's name (test output).
inline void PrintTo(SaveMoment moment, std::ostream* out) { *out << nameOf(moment); }

/// The ways a save in place may take, for tests that reach each on any file
/// system: any (clones where the file system makes them, else copies, else
/// one write); copies even where clones could be made; one write even where
/// an undo copy could be kept.
enum class InPlaceWay { any, copies, oneWrite };

/// Sets the way of every later save in place (tests); any by default.
void setInPlaceWay(InPlaceWay way);

/// Sets the way for the life of a scope, and any again when it ends.
class InPlaceWayScope {
 public:
  explicit InPlaceWayScope(InPlaceWay way) { setInPlaceWay(way); }
  InPlaceWayScope(const InPlaceWayScope&) = delete;
  InPlaceWayScope& operator=(const InPlaceWayScope&) = delete;
  ~InPlaceWayScope() { setInPlaceWay(InPlaceWay::any); }
};

/// Sets what saveFile calls at each of those moments of every attempt: tests
/// change the file then. Empty by default.
void setSaveHook(std::function<void(SaveMoment)> hook);

/// Sets the save hook for the life of a scope, and the empty hook again when
/// the scope ends, whichever way it ends.
class SaveHookScope {
 public:
  explicit SaveHookScope(std::function<void(SaveMoment)> hook) { setSaveHook(std::move(hook)); }
  SaveHookScope(const SaveHookScope&) = delete;
  SaveHookScope& operator=(const SaveHookScope&) = delete;
  ~SaveHookScope() { setSaveHook(nullptr); }
};

}  // namespace orvale::sys
