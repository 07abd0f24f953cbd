// The state file read in pieces: the speed of the block digest; a 256 MiB
// file (cached) read in order in 1 MiB pieces, with and without work after
// each piece standing for the load's (100 ms per 256 MiB); and read again
// whole. The file is made in ORVALE_BENCH_DIR (default /tmp).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sys/sys.h"

namespace {

using orvale::sys::BlockDigest;
using orvale::sys::PieceFile;

constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;

std::vector<char> bytes(std::size_t size) {
  std::vector<char> out(size);
  std::uint64_t x = 88172645463325252u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

void digest(benchmark::State& state) {
  const auto buffer = bytes(kFileSize);
  for (auto _ : state) {
    std::uint64_t all = 0;
    for (std::size_t at = 0; at < buffer.size(); at += PieceFile::kBlock) {
      all ^= BlockDigest::of(buffer.data() + at, PieceFile::kBlock);
    }
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(digest)->Unit(benchmark::kMillisecond);

// The file, once made: removed at the end.
std::string madeFile;

const std::string& benchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("ORVALE_BENCH_DIR");
    std::string p = std::string(dir != nullptr ? dir : "/tmp") + "/orvale-piece-bench-" + std::to_string(::getpid());
    const auto b = bytes(kFileSize);
    std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    madeFile = p;
    return p;
  }();
  return path;
}

// Busy for `nanos` nanoseconds: the load's work on a piece.
void work(std::int64_t nanos) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanos);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The argument: the work per piece, in nanoseconds (100 ms per 256 MiB is
// 390625 per MiB).
void readNext(benchmark::State& state) {
  const std::string& path = benchFile();
  std::vector<char> piece(kPiece);
  for (auto _ : state) {
    auto file = PieceFile::open(path);
    if (!file) {
      state.SkipWithError(file.error().message.c_str());
      return;
    }
    for (;;) {
      auto n = (*file)->readNext(piece.data(), piece.size());
      if (!n) {
        state.SkipWithError(n.error().message.c_str());
        return;
      }
      if (*n == 0) break;
      work(state.range(0) * static_cast<std::int64_t>(*n) / static_cast<std::int64_t>(kPiece));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(readNext)->Arg(0)->Arg(390625)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The whole file read again, as before a save.
void unchanged(benchmark::State& state) {
  auto file = PieceFile::open(benchFile());
  std::vector<char> piece(kPiece);
  while (file && (*file)->readNext(piece.data(), piece.size()).value_or(0) > 0) {
  }
  for (auto _ : state) {
    auto same = (*file)->unchanged();
    if (!same || !*same) {
      state.SkipWithError("the file changed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(unchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!madeFile.empty()) ::unlink(madeFile.c_str());
  return 0;
}
