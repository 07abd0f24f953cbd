// Texts read in pieces against the same texts held whole: the syntax test in
// pieces must call a text well-formed only where checkSyntax does, with the
// same container ends, and a raw value still in its file must be written
// byte for byte as the whole value is. Texts put each kind of token across
// the places where the buffer slides (every 4096 bytes from the text's
// first) and where the look-ahead ends; sources hand them out a few bytes a
// read, and fail where a test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bulk_walk_internal.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "test_records.h"

#ifndef ORVALE_SHARED_DIR
#define ORVALE_SHARED_DIR ""
#endif

namespace orvale::json {
namespace {

using testing::StateDoc;

constexpr std::size_t kNever = static_cast<std::size_t>(-1);
constexpr std::size_t kBatch = detail::TokenSplitter<detail::SplitMode::plain>::kBatch;
constexpr std::size_t kAhead = detail::TokensInPieces<detail::SplitMode::plain, false>::kAhead;
constexpr std::string_view kReadFailure = "read /state/state.json: input/output error";

/// A text handed out at most `piece` bytes a read. The read that would hand
/// out the byte at `failAt` (or, at the text's end, find it done) fails with
/// kReadFailure.
class StringSource final : public PieceSource {
 public:
  StringSource(std::string_view text, std::size_t piece, std::size_t failAt = kNever)
      : text_(text), piece_(piece), failAt_(failAt) {}

  Result<std::size_t> read(char* into, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, text_.size() - at_});
    if (at_ + n > failAt_ || (n == 0 && at_ >= failAt_)) return fail(std::string(kReadFailure));
    std::copy_n(text_.data() + at_, n, into);
    at_ += n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t failAt_;
  std::size_t at_ = 0;
};

/// A file held in memory, its places handed out as StringSources. The open
/// numbered `failOpen` (from 1) fails with "open /state/state.json: no such
/// file or directory"; the opens numbered from `failReadsFrom` on give
/// sources that fail at `failAt`.
class StringPlaces final : public TextPlaces {
 public:
  explicit StringPlaces(std::string file, std::size_t piece = 7) : file_(std::move(file)), piece_(piece) {}

  std::size_t failOpen = 0;
  std::size_t failReadsFrom = 0;
  std::size_t failAt = kNever;

  Result<std::unique_ptr<PieceSource>> open(std::size_t offset, std::size_t length) const override {
    ++opens_;
    if (opens_ == failOpen) return fail("open /state/state.json: no such file or directory");
    const bool failing = failReadsFrom != 0 && opens_ >= failReadsFrom;
    return std::make_unique<StringSource>(std::string_view(file_).substr(offset, length), piece_,
                                          failing ? failAt : kNever);
  }
  [[nodiscard]] std::size_t opens() const { return opens_; }
  [[nodiscard]] const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::size_t piece_;
  mutable std::atomic<std::size_t> opens_ = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The longest run of bytes outside strings that is no bracket, comma,
/// colon or whitespace: the longest number or word.
std::size_t longestScalar(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"' || isSpace(c) || std::string_view("[]{},:").find(c) != std::string_view::npos) {
      run = 0;
      inString = c == '"';
      continue;
    }
    longest = std::max(longest, ++run);
  }
  return longest;
}

bool wholeWalkAccepts(std::string_view text) {
  detail::NoLayout layout;
  return detail::bulkWalk(text, layout);
}

/// The syntax test in pieces over `text` agrees with checkSyntax for every
/// piece and look-ahead tried: a faulty text is unsure; a well-formed one
/// is wellFormed with checkSyntax's ends, unless the whole-text walk too
/// leaves it to the scanner, or it holds a number longer than the
/// look-ahead (which may run past what is in the buffer).
void expectAgrees(std::string_view text, std::initializer_list<std::size_t> pieces = {1, 7, 64, 4096 + 3},
                  std::initializer_list<std::size_t> aheads = {64, 4096 + 3, kAhead}) {
  ContainerEnds want;
  const bool good = checkSyntax(text, want).has_value();
  const bool walked = wholeWalkAccepts(text);
  const std::size_t longest = longestScalar(text);
  for (const std::size_t piece : pieces) {
    for (const std::size_t ahead : aheads) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", look-ahead " + std::to_string(ahead));
      StringSource source(text, piece);
      ContainerEnds ends;
      ends.spans.emplace_back(1, 2);  // emptied by the test
      const Result<PiecesVerdict> verdict = detail::checkSyntaxInPieces(source, ends, piece, ahead);
      ASSERT_TRUE(verdict.has_value()) << verdict.error().message;
      if (*verdict == PiecesVerdict::wellFormed) {
        ASSERT_TRUE(good) << text.substr(0, 200);
        EXPECT_EQ(ends.spans, want.spans);
        continue;
      }
      EXPECT_TRUE(ends.spans.empty());
      if (good) {
        EXPECT_TRUE(!walked || longest > ahead) << text.substr(0, 200);
      }
    }
  }
}

/// Texts that put `probe` at each offset from a few bytes before to a few
/// after the batch boundaries at 4096 and 8192 bytes (where the buffer
/// slides), and across a block boundary in between.
std::vector<std::string> around(std::string_view probe) {
  std::vector<std::string> texts;
  const std::string head = "{\"pad\":\"";
  const std::string middle = "\",\"probe\":";
  std::vector<std::size_t> starts;
  for (const std::size_t boundary : {kBatch, 2 * kBatch}) {
    for (std::size_t d = 0; d <= probe.size() + 2 && d < boundary - 64; ++d) starts.push_back(boundary - d);
    starts.push_back(boundary + 1);
  }
  starts.push_back(kBatch + 64 * 5 - 3);
  for (const std::size_t start : starts) {
    const std::size_t pad = start - head.size() - middle.size();
    texts.push_back(head + std::string(pad, 'x') + middle + std::string(probe) + ",\"end\":[1,{\"z\":null}]}");
  }
  return texts;
}

struct Probe {
  const char* name;
  std::string_view text;
};

constexpr Probe kProbes[] = {
    {"string with escapes", R"("a\"b\\c\/d\b\f\n\r\tz\u00e9\uABCD end")"},
    {"surrogate pair", R"("\ud83d\ude00\uD834\uDD1E")"},
    {"number", "-1234.5678e+90"},
    {"integer", "12345678901234567890123456789012345678901234567"},
    {"multi-byte characters", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8\xe2\x80\xa9<>&\""},
    {"word true", "true"},
    {"word false", "false"},
    {"word null", "null"},
    {"nested", R"([[[{"a":[],"b":{}}],[ ]]])"},
    {"key with escape", R"({"k\"ey\u0041":[-0.5e-3,0,1E3]})"},
    // Faulty: each must come back unsure.
    {"bad escape", R"("bad \x escape")"},
    {"short word", "tru"},
    {"leading zero", "01"},
    {"control in string", "\"a\x01b\""},
    {"trailing comma", "[1,]"},
    {"cut surrogate escape", R"("\ud83d\ude0")"},
};

class Pieces : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::portableOnly() = GetParam(); }
  void TearDown() override { detail::portableOnly() = false; }
};

TEST_P(Pieces, TheSyntaxTestAgreesWhereTokensCrossTheSlides) {
  for (const Probe& probe : kProbes) {
    SCOPED_TRACE(probe.name);
    for (const std::string& text : around(probe.text)) expectAgrees(text);
  }
}

TEST_P(Pieces, SmallAndEdgeTexts) {
  const std::string_view texts[] = {
      "",   "   ",   "0",   "-",    "1 2",        "\"",   "\"\"",           "[]",
      "{}", " [ ] ", "nul", "null", "{\"a\":1}x", "[1]]", "[\xe2\x80\xa8]",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    expectAgrees(text);
  }
}

TEST_P(Pieces, DeepNestingAndLargeContainers) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
  std::string large = "{\"a\":[";
  for (int i = 0; i < 3000; ++i) large += "{\"k\":[" + std::to_string(i) + ",\"v<&>\"]},";
  large += "{}],\"b\":{\"c\":[[" + std::string(5000, '1') + "]]},\"d\":\"" + std::string(9000, 'y') + "\"}";
  for (const std::string_view text : {std::string_view(deep), std::string_view(tooDeep), std::string_view(large)}) {
    expectAgrees(text);
  }
  // The deepest text indexes its four outer levels; the large one its
  // document, "a", and "b" with the list in it.
  ContainerEnds ends;
  StringSource source(deep, 64);
  ASSERT_EQ(checkSyntaxInPieces(source, ends, 64), PiecesVerdict::wellFormed);
  EXPECT_EQ(ends.spans.size(), 4u);
  StringSource tooDeepSource(tooDeep, 64);
  EXPECT_EQ(checkSyntaxInPieces(tooDeepSource, ends, 64), PiecesVerdict::unsure);
  StringSource largeSource(large, 4096 + 3);
  ASSERT_EQ(checkSyntaxInPieces(largeSource, ends, 4096 + 3), PiecesVerdict::wellFormed);
  EXPECT_EQ(ends.spans.size(), 5u);
}

TEST_P(Pieces, ANumberLongerThanTheLookAheadIsLeftToTheWholeText) {
  // Longer than the buffer too: the source never hands it out whole.
  const std::string text = "[" + std::string(50, ' ') + "1" + std::string(2 * kAhead, '2') + "]";
  ASSERT_TRUE(checkSyntax(text));
  StringSource source(text, 4096);
  ContainerEnds ends;
  EXPECT_EQ(checkSyntaxInPieces(source, ends, 4096), PiecesVerdict::unsure);
  // A byte that cannot follow the number, past the look-ahead: unsure too.
  expectAgrees(text, {7, 4096 + 3}, {64, kAhead});
  expectAgrees(text.substr(0, text.size() - 1) + "x]", {7, 4096 + 3}, {64, kAhead});
  // Read whole into the buffer, it is decided.
  StringSource whole(text, text.size());
  EXPECT_EQ(checkSyntaxInPieces(whole, ends, text.size()), PiecesVerdict::wellFormed);
}

/// A deterministic document like the state files the store loads: a large
/// foreign section and a long list of adapters' values, with every kind of
/// token, escape and layout.
std::string generatedDocument(std::size_t size, std::uint32_t seed) {
  std::uint32_t state = seed;
  const auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  const std::string_view strings[] = {
      R"("plain text")",
      R"("a<b && c>d")",
      R"("esc \" \\ \/ \b \f \n \r \t")",
      R"("\u00e9\ud83d\ude00\uABCD")",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe2\x80\xa8 \xe2\x80\xa9 \x7f\"",
  };
  const std::string_view numbers[] = {"2.50", "-0.5e+3", "1E3", "-0", "9.999999e-300", "1234567890123456", "0"};
  std::string out = "{\n  \"orvale\": {\"debug\": false},\n  \"run\": {\"steps\": [";
  const auto value = [&](auto& self, int depth) -> void {
    switch (depth > 6 ? next(3) : next(6)) {
      case 0:
        out += strings[next(std::size(strings))];
        return;
      case 1:
        out += numbers[next(std::size(numbers))];
        return;
      case 2:
        out += next(2) == 0 ? "true" : (next(2) == 0 ? "false" : "null");
        return;
      case 3: {
        out += next(2) == 0 ? "[" : "[ ";
        const std::uint32_t n = next(5);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i != 0) out += next(2) == 0 ? "," : ",\n    ";
          self(self, depth + 1);
        }
        out += "]";
        return;
      }
      default: {
        out += "{";
        const std::uint32_t n = next(5);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i != 0) out += ", ";
          out += "\"k" + std::to_string(next(20)) + (next(4) == 0 ? "\\n" : "") + "\": ";
          self(self, depth + 1);
        }
        out += "}";
        return;
      }
    }
  };
  bool first = true;
  while (out.size() < size / 3) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    value(value, 0);
  }
  out += ",\n    " + std::string(64, '[') + std::string(64, ']');
  out += "]},\n  \"environment\": {\"scan\": {\"pull\": true}},\n  \"adapters\": [";
  first = true;
  while (out.size() < size) {
    out += first ? "\n    " : ",\r\n\t";
    first = false;
    value(value, 0);
  }
  out += "\n  ]\n}\n";
  return out;
}

TEST_P(Pieces, AGeneratedDocument) {
  const std::string text = generatedDocument(std::size_t{2} << 20, 1);
  ContainerEnds want;
  ASSERT_TRUE(checkSyntax(text, want));
  ASSERT_FALSE(want.spans.empty());
  expectAgrees(text, {7, 4096 + 3, std::size_t{1} << 20}, {64, kAhead});
  // With a fault near the end, near the start, and in the middle.
  for (const std::size_t at : {text.size() - 5, std::size_t{100}, text.size() / 2}) {
    std::string faulty = text;
    faulty.insert(at, "\x01");
    expectAgrees(faulty, {4096 + 3}, {kAhead});
  }
}

/// The folder of the JSON conformance suite: $SHARED_DIR/jsontestsuite, or
/// the one beside the checkout; empty when there is none.
std::filesystem::path conformanceSuite() {
  const char* shared = std::getenv("SHARED_DIR");
  std::filesystem::path folder =
      std::filesystem::path(shared != nullptr ? shared : ORVALE_SHARED_DIR) / "jsontestsuite" / "test_parsing";
  std::error_code error;
  return std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path();
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_P(Pieces, TheConformanceSuite) {
  const std::filesystem::path folder = conformanceSuite();
  if (folder.empty()) GTEST_SKIP() << "no jsontestsuite beside the checkout (SHARED_DIR)";
  bool read = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string text = fileText(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    read = true;
    expectAgrees(text, {1, 64}, {64, kAhead});
    // None of its texts leaves the whole-text walk to the scanner: each one
    // checkSyntax passes is wellFormed in pieces too.
    StringSource source(text, 7);
    ContainerEnds ends;
    const Result<PiecesVerdict> verdict = checkSyntaxInPieces(source, ends, 7);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(*verdict, checkSyntax(text) ? PiecesVerdict::wellFormed : PiecesVerdict::unsure);
  }
  EXPECT_TRUE(read);
}

TEST_P(Pieces, AFailedReadGivesTheSourcesFailure) {
  const std::string text = generatedDocument(std::size_t{200} << 10, 2);
  for (const std::size_t at : {std::size_t{0}, std::size_t{5000}, text.size() / 2, text.size()}) {
    SCOPED_TRACE(at);
    StringSource source(text, 4096 + 3, at);
    ContainerEnds ends;
    const Result<PiecesVerdict> verdict = checkSyntaxInPieces(source, ends, 4096 + 3);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().message, kReadFailure);
    EXPECT_TRUE(ends.spans.empty());
  }
}

// Raw values in their file.

/// The file `text` stands in, with other bytes before and after it, and a
/// raw value naming its place there.
struct InFileValue {
  std::shared_ptr<StringPlaces> places;
  RawValue value;
};

InFileValue inFile(std::string_view text, std::size_t piece = 7) {
  const std::string before = "{\"before\": [1, 2], \"value\": ";
  auto places = std::make_shared<StringPlaces>(before + std::string(text) + "}\n", piece);
  RawValue value(RawValue::InFile{}, places, before.size(), text.size());
  return {places, value};
}

const WriteOptions kLayouts[] = {{}, {true, "", "  "}, {true, "> ", "\t"}};

/// The in-file value is written as the whole checked value is, reading its
/// file once.
void expectWrittenAsWhole(std::string_view text) {
  for (const WriteOptions& options : kLayouts) {
    SCOPED_TRACE("layout with unit '" + options.unit + "'");
    std::string want = "[";
    ASSERT_TRUE(appendRaw(want, RawValue(RawValue::FromCheckedText{}, std::string(text)), options));
    InFileValue v = inFile(text);
    std::string got = "[";
    const Result<> written = appendRaw(got, v.value, options);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    ASSERT_EQ(got, want);
    EXPECT_EQ(v.places->opens(), 1u);
  }
}

TEST_P(Pieces, ARawValueInItsFileIsWrittenAsTheWholeValue) {
  for (const Probe& probe : kProbes) {
    SCOPED_TRACE(probe.name);
    for (const std::string& text : around(probe.text)) {
      if (!checkSyntax(text)) continue;
      // Long enough for the buffer to slide many times on the way.
      const std::string large = "[" + text + "," + std::string(70000, ' ') + text + "]";
      expectWrittenAsWhole(text);
      expectWrittenAsWhole(large);
    }
  }
  // A string longer than the buffer, with marks all through it.
  std::string marks = "{\"s\":\"";
  for (int i = 0; i < 40000; ++i) marks += i % 7 == 0 ? "<\xe2\x80\xa8" : "ab&";
  marks += "\"}";
  expectWrittenAsWhole(marks);
  expectWrittenAsWhole(std::string(10000, '[') + std::string(10000, ']'));
  expectWrittenAsWhole("7");
  expectWrittenAsWhole("\"\"");
}

/// A generated document read whole, and the same record with its list's
/// values named by their places in the document as a file.
struct KeptInFile {
  std::string text;
  bool read = false;
  StateDoc whole;
  std::shared_ptr<StringPlaces> places;
  StateDoc kept;
};

KeptInFile keptInFile(std::size_t size, std::uint32_t seed) {
  KeptInFile out;
  out.text = generatedDocument(size, seed);
  auto input = std::make_shared<const std::string>(out.text);
  out.read = read(*input, out.whole, ReadOptions{input, false}).has_value();
  out.places = std::make_shared<StringPlaces>(out.text, 4096 + 3);
  out.kept = out.whole;
  for (RawValue& value : out.kept.Adapters) {
    const std::string_view bytes = value.text();
    value =
        RawValue(RawValue::InFile{}, out.places, static_cast<std::size_t>(bytes.data() - input->data()), bytes.size());
  }
  return out;
}

TEST_P(Pieces, ADocumentWithRawValuesInItsFile) {
  KeptInFile doc = keptInFile(std::size_t{3} << 20, 3);
  ASSERT_TRUE(doc.read);
  const std::string& text = doc.text;
  StateDoc& whole = doc.whole;
  StateDoc& kept = doc.kept;
  const std::shared_ptr<StringPlaces>& places = doc.places;
  ASSERT_GT(whole.Adapters.size(), 100u);
  // One large value too, across many slides.
  const std::string_view run = whole.Adapters.front().text();
  kept.Adapters.emplace_back(RawValue::InFile{}, places, 0, text.size() - 1);
  whole.Adapters.emplace_back(RawValue::FromCheckedText{}, text.substr(0, text.size() - 1));
  ASSERT_FALSE(run.empty());
  for (const WriteOptions& options : kLayouts) {
    Result<std::string> want = write(whole, options);
    Result<std::string> got = write(kept, options);
    ASSERT_TRUE(want.has_value());
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, *want);
  }
  // The kept list is read in runs of its neighbouring elements, each run at
  // once: a few opens per layout, not one per value.
  EXPECT_LE(places->opens(), 3 * (text.size() / detail::RawListSizes{}.run + 2));
}

// A list of raw values is written as element after element is, whether its
// elements are read in runs and a second thread lays out every other run
// (where the process may use a second processor), or not: runs of one byte
// (one element each) and of many, a thread that hands each run back to be
// laid out again, elements not in the file, null, a large one and two out
// of order between them; a failed read fails the write with its text.
TEST_P(Pieces, AListOfRawValuesIsWrittenTheSameInRunsAndBesideAThread) {
  KeptInFile doc = keptInFile(std::size_t{2} << 20, 5);
  ASSERT_TRUE(doc.read);
  const std::string& text = doc.text;
  StateDoc& whole = doc.whole;
  StateDoc& kept = doc.kept;
  const std::shared_ptr<StringPlaces>& places = doc.places;
  ASSERT_GT(whole.Adapters.size(), 100u);
  const auto both = [&](std::size_t at, const RawValue& inFile, const RawValue& asText) {
    kept.Adapters.insert(kept.Adapters.begin() + static_cast<std::ptrdiff_t>(at), inFile);
    whole.Adapters.insert(whole.Adapters.begin() + static_cast<std::ptrdiff_t>(at), asText);
  };
  const std::size_t middle = kept.Adapters.size() / 2;
  both(middle, RawValue(RawValue::FromCheckedText{}, std::string("[1, \"a<b\"]")),
       RawValue(RawValue::FromCheckedText{}, std::string("[1, \"a<b\"]")));
  both(middle + 1, RawValue(), RawValue());
  both(middle + 2, RawValue(RawValue::InFile{}, places, 0, text.size() - 1),
       RawValue(RawValue::FromCheckedText{}, text.substr(0, text.size() - 1)));
  std::swap(kept.Adapters[10], kept.Adapters[11]);
  std::swap(whole.Adapters[10], whole.Adapters[11]);
  const auto sizesBefore = detail::setRawListSizes({});
  struct Row {
    const char* name;
    detail::RawListSizes sizes;
  };
  constexpr std::size_t kAll = std::size_t{1} << 40;
  const Row rows[] = {
      {"element by element", {kAll, 1, kAll}},
      {"in runs", {kAll, std::size_t{256} << 10, kAll}},
      {"beside a thread, runs of one element", {0, 1, kAll}},
      {"beside a thread, runs of 4 KiB", {0, 4096, kAll}},
      {"beside a thread that hands every run back", {0, 4096, 1}},
  };
  for (const WriteOptions& options : kLayouts) {
    Result<std::string> want = write(whole, options);
    ASSERT_TRUE(want.has_value());
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", unit '" + options.unit + "'");
      (void)detail::setRawListSizes(row.sizes);
      Result<std::string> got = write(kept, options);
      ASSERT_TRUE(got.has_value()) << got.error().message;
      // Where the texts part, rather than two texts of megabytes.
      const auto part = std::mismatch(got->begin(), got->end(), want->begin(), want->end());
      const auto at = static_cast<std::size_t>(part.first - got->begin());
      EXPECT_TRUE(*got == *want) << "the texts part at byte " << at << ": [" << got->substr(at, 60) << "] for ["
                                 << want->substr(at, 60) << "]";
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)detail::setRawListSizes(row.sizes);
    places->failReadsFrom = places->opens() + 3;
    places->failAt = 100;
    Result<std::string> got = write(kept, WriteOptions{true, "", "  "});
    places->failReadsFrom = 0;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, kReadFailure);
  }
  (void)detail::setRawListSizes(sizesBefore);
}

TEST_P(Pieces, ANumberLongerThanTheLookAheadIsWrittenFromTheWholeValue) {
  const std::string number = "-1" + std::string(2 * kAhead, '5') + "e-7";
  // First: nothing has left the encoder's buffer when the walk stops; after
  // a long list: much has, and is not written twice.
  std::string list = "[";
  for (int i = 0; i < 500; ++i) list += "\"a<b\",[1,{}],";
  const std::string texts[] = {number, "[" + number + "]", list + number + "," + list + "0]]"};
  for (const std::string& text : texts) {
    for (const WriteOptions& options : kLayouts) {
      std::string want = "[";
      ASSERT_TRUE(appendRaw(want, RawValue(RawValue::FromCheckedText{}, text), options));
      InFileValue v = inFile(text, 4096);
      std::string got = "[";
      ASSERT_TRUE(appendRaw(got, v.value, options));
      EXPECT_EQ(got, want);
      EXPECT_EQ(v.places->opens(), 2u);  // the walk in pieces, then the whole value
    }
  }
  // Through the whole document's encoder too, whose buffer is larger.
  StateDoc whole;
  StateDoc kept;
  const std::string large = list + number + "," + list + "0]]";
  whole.Adapters.emplace_back(RawValue::FromCheckedText{}, large);
  whole.Adapters.emplace_back(RawValue::FromCheckedText{}, "[true]");
  InFileValue v = inFile(large, 4096);
  kept.Adapters.push_back(v.value);
  kept.Adapters.emplace_back(RawValue::FromCheckedText{}, "[true]");
  Result<std::string> want = write(whole, WriteOptions{true, "", "  "});
  Result<std::string> got = write(kept, WriteOptions{true, "", "  "});
  ASSERT_TRUE(want.has_value());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *want);
}

TEST_P(Pieces, AFailedReadOfARawValueFailsTheWriteWithItsText) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) text += "{\"k\":\"v<\"},";
  text += "0]";
  const std::string longNumber = "[1" + std::string(2 * kAhead, '0') + "]";
  struct Case {
    const char* name;
    const std::string* text;
    std::size_t failOpen;
    std::size_t failReadsFrom;
    std::size_t failAt;
    std::string_view failure;
  };
  const Case cases[] = {
      {"the open", &text, 1, 0, kNever, "open /state/state.json: no such file or directory"},
      {"the first read", &text, 0, 1, 0, kReadFailure},
      {"a read mid-way", &text, 0, 1, 150000, kReadFailure},
      {"the read that finds the end", &text, 0, 1, text.size(), kReadFailure},
      {"the whole value's open", &longNumber, 2, 0, kNever, "open /state/state.json: no such file or directory"},
      {"the whole value's read", &longNumber, 0, 2, 100, kReadFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InFileValue v = inFile(*c.text, 4096);
    v.places->failOpen = c.failOpen;
    v.places->failReadsFrom = c.failReadsFrom;
    v.places->failAt = c.failAt;
    std::string out = "kept";
    const Result<> written = appendRaw(out, v.value, WriteOptions{true, "", "  "});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, c.failure);
    EXPECT_EQ(out, "kept");
  }
}

// A value in its file reads it once, on the first text(); a copy made
// before that reads it on its own, one made after keeps the text read, and
// a failed read is kept with its text.
TEST(RawValueInFile, ReadsOnceAndCopiesKeepWhatWasRead) {
  InFileValue v = inFile(R"({"a": [1, 2]})");
  const RawValue early = v.value;
  EXPECT_TRUE(early.inFile());
  EXPECT_EQ(v.places->opens(), 0u);
  EXPECT_EQ(v.value.text(), R"({"a": [1, 2]})");
  EXPECT_EQ(v.value.text(), R"({"a": [1, 2]})");
  EXPECT_EQ(v.places->opens(), 1u);
  RawValue late = v.value;
  RawValue assigned;
  assigned = late;
  EXPECT_EQ(late.text(), v.value.text());
  EXPECT_EQ(assigned.text(), v.value.text());
  EXPECT_EQ(v.places->opens(), 1u);
  EXPECT_EQ(early.text(), v.value.text());
  EXPECT_EQ(v.places->opens(), 2u);
  RawValue moved = std::move(late);
  EXPECT_EQ(moved.text(), R"({"a": [1, 2]})");
  EXPECT_EQ(moved.offset(), v.value.offset());
  EXPECT_EQ(moved.length(), 13u);
  EXPECT_TRUE(late.absent());  // NOLINT(bugprone-use-after-move): what a move leaves
  EXPECT_FALSE(late.inFile());
  EXPECT_EQ(v.places->opens(), 2u);

  InFileValue failing = inFile("[1]");
  failing.places->failOpen = 1;
  EXPECT_EQ(failing.value.text(), "");
  const std::optional<Error> failure = failing.value.readFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "open /state/state.json: no such file or directory");
  const RawValue copy = failing.value;
  EXPECT_EQ(copy.readFailure()->message, failure->message);
  EXPECT_EQ(failing.places->opens(), 1u);

  // A place the file ends inside: no part of a value is read or written.
  const RawValue cut(RawValue::InFile{}, failing.places, failing.places->file().size() - 2, 10);
  EXPECT_EQ(cut.text(), "");
  ASSERT_TRUE(cut.readFailure().has_value());
  EXPECT_EQ(cut.readFailure()->message, "the file changed since it was read");
  std::string out = "kept";
  const Result<> written = appendRaw(out, cut, WriteOptions{true, "", "  "});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "the file changed since it was read");
  EXPECT_EQ(out, "kept");
}

INSTANTIATE_TEST_SUITE_P(Code, Pieces, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Portable" : "Native"; });

}  // namespace
}  // namespace orvale::json
