// Texts read in pieces: the syntax test of a text a PieceSource hands out,
// and the writing of a raw value still in its file. Kept apart from
// reader.cpp and writer.cpp so that the code the compiler makes for the
// whole-text paths there stays as it is.
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bulk_walk_internal.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "raw_write_internal.h"

namespace orvale::json {

Result<PiecesVerdict> checkSyntaxInPieces(PieceSource& source, ContainerEnds& ends, std::size_t piece) {
  return detail::checkSyntaxInPieces(source, ends, piece,
                                     detail::TokensInPieces<detail::SplitMode::plain, false>::kAhead);
}

Result<PiecesVerdict> detail::checkSyntaxInPieces(PieceSource& source, ContainerEnds& ends, std::size_t piece,
                                                  std::size_t ahead) {
  ends.spans.clear();
  TokensInPieces<SplitMode::plain, false> tokens(source, piece, ahead);
  if (!tokens.ready()) return fail("cannot allocate memory");
  EndsInPieces layout(tokens.front(), ends);
  const bool walked = bulkWalkInPieces(layout, tokens);
  if (auto& failure = tokens.failure()) {
    ends.spans.clear();
    return std::unexpected(std::move(*failure));
  }
  if (!walked) {
    ends.spans.clear();
    return PiecesVerdict::unsure;
  }
  std::sort(ends.spans.begin(), ends.spans.end());
  return PiecesVerdict::wellFormed;
}

Result<> readPlace(const TextPlaces& places, std::size_t offset, std::size_t length, std::string& into) {
  Result<std::unique_ptr<PieceSource>> source = places.open(offset, length);
  if (!source) return std::unexpected(std::move(source.error()));
  into.resize(length);
  for (std::size_t got = 0; got < length;) {
    Result<std::size_t> n = (*source)->read(into.data() + got, length - got);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return fail("the file changed since it was read");
    got += *n;
  }
  return {};
}

namespace detail {

namespace {

RawListSizes& rawListSizes() {
  static RawListSizes sizes;
  return sizes;
}

// The value is read whole from its file and laid out from there.
constexpr std::size_t kWholeInFile = std::size_t{64} << 10;

bool mayUseSecondProcessor() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
#else
  return std::thread::hardware_concurrency() > 1;
#endif
}

// An output that takes at most `cap` bytes into a string: past it, the
// write fails and `over` says so.
class CappedOutput final : public Output {
 public:
  CappedOutput(std::string& text, std::size_t cap) : text_(&text), cap_(cap) {}
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override {
    if (bytes.size() > cap_ - text_->size()) {
      over = true;
      return fail("the run's text is larger than a thread holds");
    }
    text_->append(bytes);
    return bytes.size();
  }
  bool over = false;

 private:
  std::string* text_;
  std::size_t cap_;
};

}  // namespace

// Elements [first, last) of a list of raw values. `read`: they are small,
// one after another in one file, and read from it at once; otherwise the
// run is one element, written by raw().
struct Encoder::ListRun {
  std::size_t first = 0;
  std::size_t last = 0;
  bool read = false;
};

RawListSizes setRawListSizes(RawListSizes sizes) { return std::exchange(rawListSizes(), sizes); }

void Encoder::rawRun(std::span<const RawValue> values, const ListRun& run, std::string& bytes) {
  if (!run.read) {
    for (std::size_t i = run.first; i < run.last && !failure_; ++i) {
      if (i != 0) comma();
      raw(values[i]);
    }
    return;
  }
  const RawValue& first = values[run.first];
  const RawValue& last = values[run.last - 1];
  const std::size_t from = first.offset();
  if (Result<> read = readPlace(*first.places(), from, last.offset() + last.length() - from, bytes); !read) {
    fail(std::move(read.error()));
    return;
  }
  for (std::size_t i = run.first; i < run.last && !failure_; ++i) {
    if (i != 0) comma();
    rawChecked(std::string_view(bytes).substr(values[i].offset() - from, values[i].length()));
  }
}

void Encoder::rawList(std::span<const RawValue> values) {
  open('[');
  const RawListSizes sizes = rawListSizes();
  // The runs: small values in one file, each after the one before it with
  // at most a few bytes between (their separators), read together.
  std::vector<ListRun> runs;
  std::size_t inFile = 0;
  for (std::size_t i = 0; i < values.size();) {
    const RawValue& v = values[i];
    ListRun run{i, i + 1, v.inFile() && v.length() <= kWholeInFile};
    if (run.read) {
      constexpr std::size_t kGap = 64;
      for (std::size_t end = v.offset() + v.length(); run.last < values.size(); ++run.last) {
        const RawValue& next = values[run.last];
        if (!next.inFile() || next.length() > kWholeInFile || next.places() != v.places() || next.offset() < end ||
            next.offset() - end > kGap || next.offset() + next.length() - v.offset() > sizes.run) {
          break;
        }
        end = next.offset() + next.length();
      }
      inFile += values[run.last - 1].offset() + values[run.last - 1].length() - v.offset();
    }
    runs.push_back(run);
    i = run.last;
  }
  std::string bytes;
  // The runs from `from` on, by this thread alone.
  const auto alone = [&](std::size_t from) {
    for (std::size_t r = from; r < runs.size() && !failure_; ++r) rawRun(values, runs[r], bytes);
    close(']');
  };
  if (runs.size() < 3 || inFile < sizes.from || !mayUseSecondProcessor()) {
    alone(0);
    return;
  }

  // The first run is written here before the thread starts: the layout of
  // the elements after the first is then known (no bracket pending, the
  // depth of the elements).
  rawRun(values, runs[0], bytes);
  if (failure_) return;
  const TokenLayout elements = layout_;
  const WriteOptions options{layout_.indent, std::string(prefix_), std::string(unit_)};

  // Runs 1, 3, 5, ... are laid out by the thread into two slots, each
  // handed back in turn.
  struct Slot {
    std::string text;
    std::optional<Error> failure;
    bool mine = false;  // too large, or out of memory: the caller lays it out
    bool ready = false;
  };
  Slot slots[2];
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  const auto helper = [&] {
    std::string read;
    for (std::size_t r = 1, turn = 0; r < runs.size(); r += 2, turn ^= 1) {
      Slot& slot = slots[turn];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slot.ready || stopping; });
        if (stopping) return;
      }
      slot.text.clear();
      slot.failure.reset();
      slot.mine = false;
      try {
        CappedOutput out(slot.text, sizes.output);
        Encoder sub(options, out, kWholeInFile);
        sub.layout_ = elements;
        sub.rawRun(values, runs[r], read);
        sub.handOver();
        if (out.over) {
          slot.mine = true;
        } else if (sub.failure_) {
          slot.failure = std::move(sub.failure_);
        }
      } catch (const std::bad_alloc&) {
        slot.mine = true;
      }
      {
        std::lock_guard lock(mutex);
        slot.ready = true;
      }
      changed.notify_all();
    }
  };
  std::thread thread;
  try {
    thread = std::thread(helper);
  } catch (const std::system_error&) {
    alone(1);
    return;
  }
  struct Join {
    std::thread& thread;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopping;
    ~Join() {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      changed.notify_all();
      thread.join();
    }
  } join{thread, mutex, changed, stopping};
  for (std::size_t r = 1, turn = 0; r < runs.size() && !failure_; ++r) {
    if (r % 2 == 0) {
      rawRun(values, runs[r], bytes);
      continue;
    }
    Slot& slot = slots[turn];
    turn ^= 1;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.ready; });
    }
    if (slot.failure) {
      fail(std::move(*slot.failure));
    } else if (slot.mine) {
      rawRun(values, runs[r], bytes);
    } else {
      putLong(slot.text.data(), slot.text.size());
    }
    {
      std::lock_guard lock(mutex);
      slot.ready = false;
    }
    changed.notify_all();
  }
  close(']');
}

void Encoder::rawInFile(const RawValue& value) {
  // A small value (a kept member, say) is read whole into a buffer that the
  // next one reuses; a larger one through a buffer about as large as this
  // encoder's.
  if (value.length() <= kWholeInFile) {
    if (Result<> read = readPlace(*value.places(), value.offset(), value.length(), inFile_); !read) {
      fail(std::move(read.error()));
      return;
    }
    rawChecked(inFile_);
    return;
  }
  Result<std::unique_ptr<PieceSource>> source = value.places()->open(value.offset(), value.length());
  if (!source) {
    fail(std::move(source.error()));
    return;
  }
  TokensInPieces<SplitMode::marks, true> tokens(**source, static_cast<std::size_t>(limit_ - begin_));
  if (!tokens.ready()) {
    fail(Error{"cannot allocate memory"});
    return;
  }
  const std::size_t before = size();
  const std::size_t handOvers = handOvers_;
  char* const out = out_;
  const TokenLayout layout = layout_;
  RawWrite write(*this, tokens.horizon());
  const bool walked = bulkWalkInPieces(write, tokens);
  write.finish();
  if (auto& failure = tokens.failure()) {
    fail(std::move(*failure));
    return;
  }
  if (walked || failure_) return;
  // What the walk in pieces leaves undecided (a token longer than the
  // look-ahead) is written from the whole value, read at once.
  const std::string_view text = value.text();
  if (std::optional<Error> failure = value.readFailure()) {
    fail(std::move(*failure));
    return;
  }
  out_ = out;
  layout_ = layout;
  if (handOvers_ != handOvers) {
    // Part of the value has gone to the output already: those bytes are the
    // first the whole value is written as, so they are written again into
    // an empty buffer and left out of the hand-overs.
    out_ = begin_;
    skip_ = handed_ - before;
  }
  rawChecked(text);
}

}  // namespace detail

}  // namespace orvale::json
