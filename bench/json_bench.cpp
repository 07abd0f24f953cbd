// Micro-benchmarks of the JSON reader and writer on a state document: the
// syntax test (of the whole text, and of the text read in pieces), decoding into a record shaped like the adapter's
// (and into one that passes over nearly everything, and into one that takes only raw values), and writing it back
// indented, whole or streamed in pieces (with the raw values held, or read from their places). The document is
// generated (ORVALE_BENCH_SIZE bytes, default 16 MiB), or read from the file named by ORVALE_BENCH_STATE.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "orvale/sdk/adapter.h"
#include "state.h"

namespace {

using namespace orvale;

// The records the adapter itself reads: its state document and the
// orchestrator's section, of which everything but one small key is passed over.
using BenchState = kestrune::State;
using OrvaleState = sdk::OrvaleOption;

struct AdaptersOnly {
  std::vector<json::RawValue> Adapters;
  static constexpr auto fields = std::tuple{json::field("adapters", &AdaptersOnly::Adapters)};
};

class Random {
 public:
  std::uint32_t below(std::uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % n;
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

constexpr std::string_view kWords[] = {"scan",       "stage",       "build",      "cache",
                                       "layer",      "digest",      "policy",     "lint",
                                       "a<b && c>d", "caf\xc3\xa9", "\\u00e9\\n", "line\xe2\x80\xa8sep"};
constexpr std::string_view kNumbers[] = {"0", "17", "-3", "2.50", "1E3", "-0.5e+3", "9007199254740993", "0.000125"};

void words(Random& r, std::string& out) {
  out += '"';
  for (std::uint32_t n = 1 + r.below(8), i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    out += kWords[r.below(std::size(kWords))];
  }
  out += '"';
}

/// One element of "adapters", laid out with two-space indentation.
void adapter(Random& r, std::uint32_t index, std::string& out) {
  out += "{\n      \"name\": \"adapter-" + std::to_string(index) + "\",\n      \"enabled\": ";
  out += r.below(2) != 0 ? "true" : "false";
  out += ",\n      \"note\": ";
  words(r, out);
  out += ",\n      \"args\": [";
  for (std::uint32_t n = r.below(6), i = 0; i < n; ++i) {
    out += i != 0 ? ", " : "";
    out += kNumbers[r.below(std::size(kNumbers))];
  }
  out += "],\n      \"findings\": [";
  for (std::uint32_t n = r.below(5), i = 0; i < n; ++i) {
    out += i != 0 ? "," : "";
    out += "\n        {\"line\": " + std::to_string(r.below(5000)) + ", \"message\": ";
    words(r, out);
    out += ", \"fix\": null}";
  }
  out += "\n      ]\n    }";
}

/// A foreign step: long numeric series that the reader passes over.
void step(Random& r, std::uint32_t index, std::string& out) {
  out += "{\"n\": " + std::to_string(index) + ", \"series\": [";
  for (std::uint32_t n = 20 + r.below(40), i = 0; i < n; ++i) {
    out += i != 0 ? ", [" : "[";
    out += std::to_string(1700000000 + i) + ", " + std::string(kNumbers[r.below(std::size(kNumbers))]) + "]";
  }
  out += "], \"log\": [";
  words(r, out);
  out += "]}";
}

std::string generate(std::size_t size) {
  Random r;
  std::string doc = "{\n  \"orvale\": {\"log\": {\"debug\": false}},\n  \"run\": {\"steps\": [";
  for (std::uint32_t i = 0; doc.size() < size * 2 / 5; ++i) {
    doc += i != 0 ? ",\n    " : "\n    ";
    step(r, i, doc);
  }
  doc +=
      "\n  ]},\n  \"environment\": {\"scan\": {\"pull\": true}},\n  \"kestrune\": {\"scan\": {}},\n  \"adapters\": [";
  for (std::uint32_t i = 0; doc.size() < size; ++i) {
    doc += i != 0 ? ",\n    " : "\n    ";
    adapter(r, i, doc);
  }
  doc += "\n  ]\n}\n";
  return doc;
}

const std::shared_ptr<const std::string>& document() {
  static const std::shared_ptr<const std::string> doc = [] {
    if (const char* path = std::getenv("ORVALE_BENCH_STATE")) {
      std::ifstream in(path, std::ios::binary);
      return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const char* size = std::getenv("ORVALE_BENCH_SIZE");
    return std::make_shared<const std::string>(
        generate(size != nullptr ? std::strtoull(size, nullptr, 10) : 16u << 20));
  }();
  return doc;
}

void BM_CheckSyntax(benchmark::State& state) {
  const std::string& doc = *document();
  for (auto _ : state) {
    const Result<> checked = json::checkSyntax(doc);
    if (!checked) state.SkipWithError(checked.error().message.c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_CheckSyntax)->Unit(benchmark::kMillisecond);

/// The document handed out from memory a piece at a time, as a file's reads
/// copy it.
class MemorySource final : public json::PieceSource {
 public:
  explicit MemorySource(std::string_view text) : text_(text) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    std::memcpy(into, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

/// The syntax test of the document read in pieces of 1 MiB, with its index
/// of container ends; BM_CheckSyntaxWithEnds is the same over the whole text.
void BM_CheckSyntaxInPieces(benchmark::State& state) {
  const std::string& doc = *document();
  json::ContainerEnds ends;
  for (auto _ : state) {
    MemorySource source(doc);
    const Result<json::PiecesVerdict> checked = json::checkSyntaxInPieces(source, ends);
    if (!checked || *checked != json::PiecesVerdict::wellFormed) state.SkipWithError("not decided in pieces");
    benchmark::DoNotOptimize(ends);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_CheckSyntaxInPieces)->Unit(benchmark::kMillisecond);

void BM_CheckSyntaxWithEnds(benchmark::State& state) {
  const std::string& doc = *document();
  json::ContainerEnds ends;
  for (auto _ : state) {
    const Result<> checked = json::checkSyntax(doc, ends);
    if (!checked) state.SkipWithError(checked.error().message.c_str());
    benchmark::DoNotOptimize(ends);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_CheckSyntaxWithEnds)->Unit(benchmark::kMillisecond);

/// Decoding alone, after the syntax test.
void BM_Decode(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    BenchState record;
    const Result<> read = json::read(*doc, record, json::ReadOptions{doc, true});
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc->size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

/// Passing over values: decoding the one small section, after the syntax test.
void BM_DecodeSkipping(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    OrvaleState record;
    const Result<> read = json::read(*doc, record, json::ReadOptions{doc, true});
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc->size()));
}
BENCHMARK(BM_DecodeSkipping)->Unit(benchmark::kMillisecond);

/// Taking raw values: a document that holds only the list of the state
/// document's adapters, as they stand there.
void BM_DecodeRawValues(benchmark::State& state) {
  static const std::shared_ptr<const std::string> list = [] {
    AdaptersOnly record;
    const auto& doc = document();
    std::string text = "{\"adapters\": [";
    if (json::read(*doc, record, json::ReadOptions{doc, false})) {
      for (std::size_t i = 0; i < record.Adapters.size(); ++i) {
        text += i != 0 ? ",\n    " : "\n    ";
        text += record.Adapters[i].text();
      }
    }
    text += "\n  ]}\n";
    return std::make_shared<const std::string>(std::move(text));
  }();
  for (auto _ : state) {
    AdaptersOnly record;
    const Result<> read = json::read(*list, record, json::ReadOptions{list, true});
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(list->size()));
}
BENCHMARK(BM_DecodeRawValues)->Unit(benchmark::kMillisecond);

/// The whole read: syntax test and decoding.
void BM_Read(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    BenchState record;
    const Result<> read = json::read(*doc, record, json::ReadOptions{doc, false});
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc->size()));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

/// Counts the pieces of a streamed write and drops them, as a sink that costs
/// nothing.
class CountingOutput final : public Output {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  }
  std::size_t bytes_ = 0;
};

/// The decoded record, for the writing benchmarks.
std::optional<BenchState> decoded(benchmark::State& state) {
  const auto& doc = document();
  BenchState record;
  if (const Result<> read = json::read(*doc, record, json::ReadOptions{doc, false}); !read) {
    state.SkipWithError(read.error().message.c_str());
    return std::nullopt;
  }
  return record;
}

/// Writing the decoded record, indented by two spaces, as one whole text;
/// bytes are output bytes.
void BM_WriteIndented(benchmark::State& state) {
  const std::optional<BenchState> record = decoded(state);
  if (!record) return;
  const json::WriteOptions indented{true, "", "  "};
  std::size_t written = 0;
  for (auto _ : state) {
    const Result<std::string> text = json::write(*record, indented);
    if (!text) state.SkipWithError(text.error().message.c_str());
    written = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(written));
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

/// Writes `record` indented to an output that counts the bytes, once per
/// iteration.
void timeStreamedWrites(benchmark::State& state, const BenchState& record) {
  const json::WriteOptions indented{true, "", "  "};
  std::size_t written = 0;
  for (auto _ : state) {
    CountingOutput output;
    if (const Result<> done = json::writeTo(output, record, indented); !done) {
      state.SkipWithError(done.error().message.c_str());
    }
    written = output.bytes_;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(written));
}

/// The same, streamed in pieces of at most 1 MiB to an output, as the save
/// does: the raw values' layout alone, without holding the text.
void BM_WriteStreamed(benchmark::State& state) {
  const std::optional<BenchState> record = decoded(state);
  if (!record) return;
  timeStreamedWrites(state, *record);
}
BENCHMARK(BM_WriteStreamed)->Unit(benchmark::kMillisecond);

/// The document's places, in memory.
class MemoryPlaces final : public json::TextPlaces {
 public:
  explicit MemoryPlaces(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  Result<std::unique_ptr<json::PieceSource>> open(std::size_t offset, std::size_t length) const override {
    return std::make_unique<MemorySource>(std::string_view(*text_).substr(offset, length));
  }

 private:
  std::shared_ptr<const std::string> text_;
};

/// BM_WriteStreamed with every raw value named by its place in the
/// document, read in pieces as it is written.
void BM_WriteStreamedFromPlaces(benchmark::State& state) {
  std::optional<BenchState> record = decoded(state);
  if (!record) return;
  const auto& doc = document();
  auto places = std::make_shared<const MemoryPlaces>(doc);
  for (json::RawValue& value : record->Adapters) {
    const std::string_view bytes = value.text();
    value = json::RawValue(json::RawValue::InFile{}, places, static_cast<std::size_t>(bytes.data() - doc->data()),
                           bytes.size());
  }
  timeStreamedWrites(state, *record);
}
BENCHMARK(BM_WriteStreamedFromPlaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
