// The state file read in pieces: once front to back, each block's digest
// taken as its bytes pass, then again at the places the load kept, each
// block read whole and checked against its digest, so that nothing read the
// second time differs from what the first read saw.
#include <fcntl.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

// One odd constant per lane, and the step that weighs a stripe by its place
// in the block, so that two stripes swapped change the digest.
constexpr std::uint64_t kLaneKeys[8] = {
    0xbe4ba423396cfeb9, 0x1cad21f72c81017d, 0xdb979083e96dd4df, 0x78e5c0cc4ee679cb,
    0x2172ffcc7dd05a83, 0x8e2443f7744608b9, 0x4c263a81e69035e1, 0xcb00c391bb52283d,
};
constexpr std::uint64_t kPlaceStep = 0x9e3779b97f4a7c15;

// Spreads every bit of `h` over all of them.
std::uint64_t scatter(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccd;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53;
  h ^= h >> 33;
  return h;
}

// Adds `count` stripes of 64 bytes to the lanes, the first at place `place`
// (a multiple of kPlaceStep). Each lane takes the word and the product of
// its halves keyed by lane and place: one multiplication per 8 bytes, and
// no lane waits for another, so the loop runs as wide as the processor
// goes.
void addStripes(std::uint64_t (&lanes)[8], const unsigned char* p, std::size_t count, std::uint64_t place) {
  std::uint64_t l[8];
  std::memcpy(l, lanes, sizeof l);
  for (std::size_t s = 0; s < count; ++s, p += 64, place += kPlaceStep) {
    for (std::size_t i = 0; i < 8; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + 8 * i, 8);
      const std::uint64_t keyed = word ^ (kLaneKeys[i] + place);
      l[i] += word + (keyed & 0xffffffff) * (keyed >> 32);
    }
  }
  std::memcpy(lanes, l, sizeof l);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same sums four lanes to a register: the product of a word's halves is
// the one multiplication AVX2 makes of two 64-bit lanes at once.
[[gnu::target("avx2")]] void addStripesAvx2(std::uint64_t (&lanes)[8], const unsigned char* p, std::size_t count,
                                            std::uint64_t place) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4));
  const __m256i keysLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneKeys));
  const __m256i keysHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneKeys + 4));
  const __m256i step = _mm256_set1_epi64x(static_cast<long long>(kPlaceStep));
  __m256i at = _mm256_set1_epi64x(static_cast<long long>(place));
  for (std::size_t s = 0; s < count; ++s, p += 64) {
    const __m256i wordsLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i wordsHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i keyedLow = _mm256_xor_si256(wordsLow, _mm256_add_epi64(keysLow, at));
    const __m256i keyedHigh = _mm256_xor_si256(wordsHigh, _mm256_add_epi64(keysHigh, at));
    low =
        _mm256_add_epi64(low, _mm256_add_epi64(wordsLow, _mm256_mul_epu32(keyedLow, _mm256_srli_epi64(keyedLow, 32))));
    high = _mm256_add_epi64(high,
                            _mm256_add_epi64(wordsHigh, _mm256_mul_epu32(keyedHigh, _mm256_srli_epi64(keyedHigh, 32))));
    at = _mm256_add_epi64(at, step);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), high);
}

bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// Reads `size` bytes at `at` into `into`, on through short reads: 0, or the
// error number of a failed read; `got` says how many came, fewer where the
// file ends first.
int readFully(int fd, std::uint64_t at, char* into, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n =
        retryInterrupted([&] { return ::pread(fd, into + got, size - got, static_cast<off_t>(at + got)); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// A buffer of `size` bytes, or none where the memory cannot be had.
std::unique_ptr<char[]> buffer(std::size_t size) {
  try {
    return std::make_unique_for_overwrite<char[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

bool& BlockDigest::portableOnly() {
  static bool only = false;
  return only;
}

void BlockDigest::stripes(const unsigned char* p, std::size_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2() && !portableOnly()) {
    addStripesAvx2(lanes_, p, count, stripe_ * kPlaceStep);
    stripe_ += count;
    return;
  }
#endif
  addStripes(lanes_, p, count, stripe_ * kPlaceStep);
  stripe_ += count;
}

void BlockDigest::add(const char* bytes, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  length_ += size;
  if (carried_ > 0) {
    const std::size_t more = std::min(size, kStripe - carried_);
    std::memcpy(carry_ + carried_, p, more);
    carried_ += more;
    p += more;
    size -= more;
    if (carried_ < kStripe) return;
    stripes(carry_, 1);
    carried_ = 0;
  }
  stripes(p, size / kStripe);
  carried_ = size % kStripe;
  std::memcpy(carry_, p + size - carried_, carried_);
}

std::uint64_t BlockDigest::value() const {
  std::uint64_t lanes[8];
  std::memcpy(lanes, lanes_, sizeof lanes);
  if (carried_ > 0) {
    // The last bytes, short of a stripe, padded with zeros: the length,
    // mixed in below, tells them from a stripe that holds those zeros.
    unsigned char last[kStripe] = {};
    std::memcpy(last, carry_, carried_);
    addStripes(lanes, last, 1, stripe_ * kPlaceStep);
  }
  std::uint64_t h = scatter(length_ ^ kPlaceStep);
  for (std::uint64_t lane : lanes) h = scatter(h ^ lane) * kPlaceStep;
  return scatter(h);
}

std::uint64_t BlockDigest::of(const char* bytes, std::size_t size) {
  BlockDigest digest;
  digest.add(bytes, size);
  return digest.value();
}

Error changedSinceRead(std::string_view verb, const std::string& path) {
  std::string message(verb);
  message += ' ';
  message += path;
  message += ": the file was changed by another program since it was read";
  return Error{std::move(message)};
}

Result<std::shared_ptr<PieceFile>> PieceFile::open(const std::string& path) {
  struct stat st {};
  auto opened = detail::openForReading(path, st, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  try {
    return std::shared_ptr<PieceFile>(new PieceFile(path, std::move(*opened)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(fileFailure("read", path, ENOMEM));
  }
}

PieceFile::PieceFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

PieceFile::~PieceFile() = default;

std::uint64_t PieceFile::digestOf(std::uint64_t index) const {
  return index < digests_.size() ? digests_[index] : lastDigest_;
}

void PieceFile::take(const char* bytes, std::size_t count) {
  while (count > 0) {
    const std::size_t room = kBlock - static_cast<std::size_t>(size_ % kBlock);
    const std::size_t part = std::min(room, count);
    last_.add(bytes, part);
    size_ += part;
    bytes += part;
    count -= part;
    if (part == room) {
      // The room was made before the read: this never allocates.
      digests_.push_back(last_.value());
      last_ = BlockDigest();
    }
  }
  lastDigest_ = last_.value();
}

// The read is made in the caller's thread. A thread reading ahead into a
// ring of buffers of its own, taking the digests there, was measured slower
// on two processors (256 MiB in 1 MiB pieces, with and without work between
// them): copying the pieces out of its buffers cost the caller as much as
// the read and the digests it took over.
Result<std::size_t> PieceFile::readNext(char* into, std::size_t size) {
  if (done_ || size == 0) return 0;
  // Room for the digest of every block this read may complete, made before
  // the read so that no byte is given without its digest.
  const std::uint64_t blocks = (size_ + size) / kBlock;
  if (blocks > digests_.capacity()) {
    try {
      digests_.reserve(std::max<std::size_t>(static_cast<std::size_t>(blocks), digests_.capacity() * 2));
    } catch (const std::bad_alloc&) {
      return std::unexpected(fileFailure("read", path_, ENOMEM));
    } catch (const std::length_error&) {
      return std::unexpected(fileFailure("read", path_, ENOMEM));
    }
  }
  const ssize_t n = retryInterrupted([&] { return ::read(fd_.get(), into, size); });
  if (n < 0) return std::unexpected(fileFailure("read", path_, errno));
  if (n == 0) {
    // Done for good: bytes the file gains later are not part of this read.
    done_ = true;
    return 0;
  }
  take(into, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

Result<> PieceFile::readAt(std::uint64_t offset, char* into, std::size_t size) const {
  if (offset > size_ || size > size_ - offset) return fail("read " + path_ + ": past the bytes read so far");
  const std::uint64_t end = offset + size;
  for (std::uint64_t index = offset / kBlock; index * kBlock < end; ++index) {
    const std::uint64_t from = index * kBlock;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - from));
    const bool whole = from >= offset && from + length <= end;
    // A block the range covers in part goes through the last such block
    // kept: reads of many small values one after another read and check
    // each block once.
    std::unique_lock<std::mutex> kept;
    if (!whole) {
      kept = std::unique_lock(lastPart_.mutex);
      if (!lastPart_.bytes) {
        lastPart_.bytes = buffer(kBlock);
        if (!lastPart_.bytes) return std::unexpected(fileFailure("read", path_, ENOMEM));
      }
    }
    char* at = whole ? into + (from - offset) : lastPart_.bytes.get();
    if (whole || !lastPart_.holds || lastPart_.index != index) {
      if (!whole) lastPart_.holds = false;
      std::size_t got = 0;
      if (int err = readFully(fd_.get(), from, at, length, got); err != 0) {
        return std::unexpected(fileFailure("read", path_, err));
      }
      if (got < length || BlockDigest::of(at, length) != digestOf(index)) {
        return std::unexpected(changedSinceRead("read", path_));
      }
      if (!whole) {
        lastPart_.holds = true;
        lastPart_.index = index;
      }
    }
    if (!whole) {
      const std::uint64_t first = std::max(from, offset);
      const std::uint64_t last = std::min(from + length, end);
      std::memcpy(into + (first - offset), at + (first - from), static_cast<std::size_t>(last - first));
    }
  }
  return {};
}

Result<bool> PieceFile::unchanged() const {
  // Another file under the path now (a save of another program's renamed
  // over it) is not the file read, whatever this one still holds.
  if (!detail::pathNames(path_, fd_.get())) return false;
  // A few blocks at a time: few calls, and a buffer that stays in cache.
  constexpr std::size_t kChunk = 16 * kBlock;
  const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(size_, 1)));
  auto scratch = buffer(chunk);
  if (!scratch) return std::unexpected(fileFailure("read", path_, ENOMEM));
  for (std::uint64_t at = 0; at < size_; at += chunk) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size_ - at));
    std::size_t got = 0;
    if (int err = readFully(fd_.get(), at, scratch.get(), want, got); err != 0) {
      return std::unexpected(fileFailure("read", path_, err));
    }
    if (got < want) return false;
    for (std::size_t in = 0; in < want; in += kBlock) {
      const std::size_t length = std::min(kBlock, want - in);
      if (BlockDigest::of(scratch.get() + in, length) != digestOf((at + in) / kBlock)) return false;
    }
  }
  // The file ends where the first read ended.
  char after = 0;
  const ssize_t n = retryInterrupted([&] { return ::pread(fd_.get(), &after, 1, static_cast<off_t>(size_)); });
  if (n < 0) return std::unexpected(fileFailure("read", path_, errno));
  return n == 0;
}

UnchangedBeside::UnchangedBeside(std::shared_ptr<const PieceFile> file) : file_(std::move(file)) {
  if (!detail::hasSecondProcessor()) return;
  try {
    thread_ = std::thread([this] {
      try {
        found_ = file_->unchanged();
      } catch (const std::bad_alloc&) {
        found_ = std::unexpected(fileFailure("read", file_->path(), ENOMEM));
      }
    });
  } catch (const std::system_error&) {
    // No thread: the caller's then.
  }
}

UnchangedBeside::~UnchangedBeside() {
  if (thread_.joinable()) thread_.join();
}

Result<bool> UnchangedBeside::wait() {
  if (thread_.joinable()) thread_.join();
  if (!found_) return file_->unchanged();
  return std::move(*found_);
}

}  // namespace orvale::sys
