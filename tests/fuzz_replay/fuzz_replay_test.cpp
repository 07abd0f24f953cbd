// Runs every stored fuzz input through its harness: the seed corpus in
// fuzz/corpus/<harness>/ and the crashers kept in fuzz/regressions/<harness>/.
// A harness stops the process with a trap when a property breaks; the line
// "replaying PATH" on standard error names the input it stopped on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

namespace orvale::fuzz {
namespace {

namespace fs = std::filesystem;

struct Harness {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

void PrintTo(const Harness& h, std::ostream* os) { *os << h.name; }

constexpr Harness kHarnesses[] = {
    {"option_parser", &optionParser},
    {"quote", &quote},
    {"reader", &reader},
    {"raw_writer", &rawWriter},
};

/// The regular files of `dir`, sorted; none when it does not exist.
std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, EveryStoredInputKeepsTheProperties) {
  const Harness& h = GetParam();
  const fs::path root = ORVALE_FUZZ_DIR;
  std::vector<fs::path> inputs = filesIn(root / "corpus" / h.name);
  // A harness without seeds would pass here on nothing.
  ASSERT_FALSE(inputs.empty()) << "no seed inputs in " << (root / "corpus" / h.name);
  const std::vector<fs::path> regressions = filesIn(root / "regressions" / h.name);
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());

  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::fprintf(stderr, "replaying %s\n", input.c_str());
    std::fflush(stderr);
    // An exact-size copy: a read past the end is a sanitizer finding.
    const std::vector<std::uint8_t> bytes = bytesOf(input);
    EXPECT_EQ(h.run(bytes.empty() ? nullptr : bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn(kHarnesses),
                         [](const ::testing::TestParamInfo<Harness>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvale::fuzz
