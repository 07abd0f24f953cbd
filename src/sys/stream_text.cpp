// The new text streamed into a file piece by piece as it is made, with a
// second processor a thread writing each piece while the next is made.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys::detail {
namespace {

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
  TempOutput(int fd, off_t at, bool durable) : fd_(fd), durable_(durable), start_(at), at_(at) {}
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput() override { (void)finish(); }

  [[nodiscard]] Result<std::size_t> write(std::string_view piece) override {
    if (int err = handOver(piece); err != 0) return fail(reason(err));
    if (at_ == start_) atSaveMoment(SaveMoment::streaming);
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
    const bool first = at_ == start_;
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
  off_t start_;
  off_t at_;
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

SaveStep streamText(int fd, off_t at, const TextSource& source, bool durable, std::optional<Error>& sourceFailure) {
  TempOutput output(fd, at, durable);
  auto made = source(output);
  if (int err = output.finish(); err != 0) return SaveStep::failed(err);
  if (!made) {
    sourceFailure = std::move(made.error());
    return SaveStep::sourceFailed();
  }
  return SaveStep::done();
}

}  // namespace orvale::sys::detail
