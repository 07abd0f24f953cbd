// Throughput of the quoted form on the kinds of text it meets: plain ASCII
// (option values and defaults), mixed non-ASCII text, and text that is
// mostly escapes or invalid bytes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvale/cliopt/quote.h"

namespace {

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

void quoteText(benchmark::State& state, const std::string& unit) {
  const std::string text = repeat(unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string quoted = orvale::cliopt::quote(text);
    benchmark::DoNotOptimize(quoted.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_QuoteAscii(benchmark::State& state) { quoteText(state, "Default Kestrune Scan Mode, stage two; "); }

void BM_QuoteMixedUtf8(benchmark::State& state) {
  // Latin-1 letters, CJK, an emoji and a no-break space among ASCII.
  quoteText(state, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 a\xc2\xa0z ");
}

void BM_QuoteEscapes(benchmark::State& state) {
  // Quotes, control bytes, invalid bytes and a non-printable above U+FFFF.
  quoteText(state, "\"\\\t\n\x01\x7f\xff\xc0\xaf\xf3\xa0\x80\x81");
}

BENCHMARK(BM_QuoteAscii)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_QuoteMixedUtf8)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_QuoteEscapes)->Arg(64)->Arg(64 << 10);

}  // namespace
