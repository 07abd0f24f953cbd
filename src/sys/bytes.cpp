#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "sys/sys.h"

namespace orvale::sys {
namespace {

// Buffers from this size up are mapped on 2 MiB boundaries and ask for
// transparent huge pages: touching fresh 4 KiB pages one by one costs more
// than reading the file into them.
constexpr std::size_t kHugeThreshold = std::size_t{256} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14 and later
#endif
// Every buffer has this many readable zero bytes after its capacity, so a
// scanner may load a whole vector at the end without reading past the block.
constexpr std::size_t kPadding = 64;

char* allocate(std::size_t capacity, bool& mapped, bool populate = true) {
  std::size_t want = capacity + kPadding;
  if (want >= kHugeThreshold) {
    std::size_t len = (want + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto base = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
    // Give back the slack before and after the aligned block.
    if (aligned > base) ::munmap(p, aligned - base);
    std::size_t tail = (base + len + kHugePage) - (aligned + len);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + len), tail);
    ::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    // The pages are made at once, huge where the system can: faulted in one
    // by one as the file is read into them, they cost several times as
    // much. Only a hint: a kernel without it faults them in as before.
    if (populate) ::madvise(reinterpret_cast<void*>(aligned), len, kPopulateWrite);
    mapped = true;
    return reinterpret_cast<char*>(aligned);
  }
  mapped = false;
  void* p = std::malloc(want);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(static_cast<char*>(p) + capacity, 0, kPadding);
  return static_cast<char*>(p);
}

void release(char* data, std::size_t capacity, bool mapped) {
  if (data == nullptr) return;
  if (mapped) {
    std::size_t len = (capacity + kPadding + kHugePage - 1) / kHugePage * kHugePage;
    ::munmap(data, len);
  } else {
    std::free(data);
  }
}

}  // namespace

Bytes::Bytes(std::size_t capacity, bool populate) : capacity_(capacity) {
  data_ = allocate(capacity, mapped_, populate);
}

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    release(data_, capacity_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

Bytes::~Bytes() { release(data_, capacity_, mapped_); }

void Bytes::makePages(std::size_t from, std::size_t to) {
  if (!mapped_ || from >= to) return;
  const std::size_t page = 4096;
  const std::size_t first = from / page * page;
  (void)::madvise(data_ + first, std::min(to, capacity_) - first, kPopulateWrite);
}

void Bytes::resize(std::size_t n) {
  if (n > capacity_) reserve(n);
  size_ = n;
}

void Bytes::reserve(std::size_t n) {
  if (n <= capacity_ && data_ != nullptr) return;
  bool mapped = false;
  char* fresh = allocate(n, mapped);
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  release(data_, capacity_, mapped_);
  data_ = fresh;
  capacity_ = n;
  mapped_ = mapped;
}

}  // namespace orvale::sys
