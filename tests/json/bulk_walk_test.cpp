// The bulk paths against the byte-by-byte ones. Texts are made to put each
// kind of token, escape and fault at many offsets of a 64-byte block: the
// bulk walk must call a text well-formed exactly when the scanner does, the
// writer's bulk passes must lay a raw value out as a plain reference does,
// and the decoder must pass over values to their last byte.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bulk_walk_internal.h"
#include "indent_reference.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "scanner_internal.h"
#include "test_records.h"

namespace orvale::json {
namespace {

using testing::indent;
using testing::StateDoc;

bool scannerAccepts(std::string_view text) {
  detail::CheckOnly sink;
  return detail::scanText(text, sink).has_value();
}

bool bulkAccepts(std::string_view text) {
  detail::NoLayout layout;
  return detail::bulkWalk(text, layout);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The compact normalised form of a well-formed text, byte by byte:
/// whitespace outside strings dropped, "<", ">", "&", U+2028 and U+2029
/// escaped inside them.
std::string normalised(std::string_view text) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      if (!isSpace(c)) out += c;
      continue;
    }
    if (c == '\\') {
      out += text.substr(i, 2);
      ++i;
    } else if (c == '"') {
      inString = false;
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9") {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kSeeds[] = {
    R"({"a": [1, -0.5e+3, 2.50, 1E3, 0, -0, 12345678901234567890123456789012345, true, false, null], "b": {"c": "d"}})",
    "[-1234567890.1234567890e+12,1234567890123456.5E-7,\t123456789012345e1,-0.000000000000001]",
    "[\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uABCD\", \"a<b && c>d\", "
    "\"\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x82\xac \xe2\x80\", \"\xff\"]",
    " \t\r\n[ [ ] , { } , { \"k\" : [ { } ] } ]\r\n ",
    "\"a long string body without anything special that runs over more than one block of bytes\"",
    "-12.5e3",
    R"(["\\\\\"", "\\", "x\\\"", {"\\":"\""}])",
};

/// Bytes put in place of each byte of a seed: every kind of token start and
/// end, escapes, controls, and bytes that no token holds.
constexpr std::string_view kBytes = "\"\\,:[]{} \n0-.eE+xtnu\x01\x0c\x1a\xe2<";

/// Each seed at a few offsets, with each of its bytes replaced or dropped,
/// and cut short after each byte.
std::vector<std::string> variants() {
  std::vector<std::string> texts;
  for (const std::string_view seed : kSeeds) {
    for (const std::size_t shift : {std::size_t{0}, std::size_t{7}, std::size_t{33}, std::size_t{62}}) {
      const std::string text = std::string(shift, ' ') + std::string(seed);
      texts.push_back(text);
      for (std::size_t i = shift; i < text.size(); ++i) {
        for (const char c : kBytes) {
          std::string changed = text;
          changed[i] = c;
          texts.push_back(std::move(changed));
        }
        texts.push_back(text.substr(0, i) + text.substr(i + 1));
        texts.push_back(text.substr(0, i));
      }
    }
  }
  return texts;
}

/// Runs the bulk code as the processor allows, then its portable version.
class BulkWalk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::portableOnly() = GetParam(); }
  void TearDown() override { detail::portableOnly() = false; }
};

TEST_P(BulkWalk, AgreesWithTheScanner) {
  std::size_t wellFormed = 0;
  for (const std::string& text : variants()) {
    const bool accepted = scannerAccepts(text);
    wellFormed += accepted ? 1 : 0;
    ASSERT_EQ(bulkAccepts(text), accepted) << text;
    // The failure is the scanner's, whichever path found the text faulty.
    detail::CheckOnly sink;
    const Result<> exact = detail::scanText(text, sink);
    const Result<> checked = checkSyntax(text);
    ASSERT_EQ(checked.has_value(), exact.has_value()) << text;
    if (!exact) {
      ASSERT_EQ(checked.error().message, exact.error().message) << text;
    }
  }
  // Both kinds of text were met in numbers.
  EXPECT_GT(wellFormed, 500u);
}

TEST_P(BulkWalk, RawValuesAreWrittenAsTheReferenceLaysThemOut) {
  for (const std::string& text : variants()) {
    if (text.empty()) continue;  // an absent value, written as null
    if (!scannerAccepts(text)) {
      std::string out = "kept";
      const Result<> appended = appendRaw(out, RawValue(text));
      ASSERT_FALSE(appended) << text;
      EXPECT_EQ(out, "kept");
      continue;
    }
    std::string out = "=";
    ASSERT_TRUE(appendRaw(out, RawValue(text))) << text;
    const std::string normal = normalised(text);
    std::string expected = "=";
    expected += normal;
    ASSERT_EQ(out, expected) << text;

    // In a list of a record, indented: the token walk over the compact text.
    StateDoc doc;
    doc.Adapters = {RawValue(text), RawValue(text)};
    const Result<std::string> compact = write(doc);
    const Result<std::string> indented = write(doc, WriteOptions{true, "> ", "\t"});
    ASSERT_TRUE(compact) << text;
    ASSERT_TRUE(indented) << text;
    expected = "{\"environment\":{\"scan\":{}},\"kestrune\":{\"scan\":{}},\"adapters\":[";
    expected += normal + "," + normal + "]}\n";
    ASSERT_EQ(*compact, expected) << text;
    ASSERT_EQ(*indented, indent(std::string_view(*compact).substr(0, compact->size() - 1), "> ", "\t") + "\n") << text;
  }
}

TEST_P(BulkWalk, DecodingPassesOverValuesToTheirLastByte) {
  for (const std::string& text : variants()) {
    if (!scannerAccepts(text)) continue;
    // Passed over as a foreign member, then taken twice as raw values.
    auto input = std::make_shared<const std::string>("{\"run\":" + text + ",\"adapters\":[" + text + "," + text +
                                                     "],\"environment\":{\"scan\":{\"pull\":true}}}");
    StateDoc doc;
    ASSERT_TRUE(read(*input, doc, ReadOptions{input, false})) << text;
    ASSERT_EQ(doc.Adapters.size(), 2u) << text;
    EXPECT_EQ(doc.Adapters[0].text(), trimmed(text));
    EXPECT_EQ(doc.Adapters[1].text(), trimmed(text));
    EXPECT_EQ(doc.Environment.Scan.Pull, true) << text;
  }
  // Each seed inside a container passed over, at every offset of a block
  // from the container's opening bracket.
  for (const std::string_view seed : kSeeds) {
    for (std::size_t pad = 0; pad <= 64; ++pad) {
      std::string text = "[";
      text.append(pad, ' ');
      text += seed;
      text += ']';
      auto input = std::make_shared<const std::string>("{\"run\":" + text + ",\"adapters\":[" + text + "]}");
      StateDoc doc;
      ASSERT_TRUE(read(*input, doc, ReadOptions{input, false})) << text;
      ASSERT_EQ(doc.Adapters.size(), 1u) << text;
      EXPECT_EQ(doc.Adapters[0].text(), text);
    }
  }
}

TEST_P(BulkWalk, TheSyntaxTestIndexesWhereLargeContainersEnd) {
  // Every well-formed text in one list, made large by a long string, at the
  // depths the index keeps and one below them; a faulty text leaves no
  // index.
  std::string all = "[";
  for (const std::string& text : variants()) {
    if (!scannerAccepts(text)) {
      ContainerEnds ends;
      ends.spans.emplace_back(0, 1);
      ASSERT_FALSE(checkSyntax(text, ends)) << text;
      EXPECT_TRUE(ends.spans.empty()) << text;
      continue;
    }
    all += (text.empty() ? "null" : text) + ",";
  }
  all += "\"" + std::string(5000, 'x') + "\"]";
  const std::string deep = "[[[[" + all + "]]]]";
  auto input = std::make_shared<const std::string>("{\"run\":{\"a\":" + all + ",\"b\":" + deep + "},\"adapters\":[" +
                                                   all + "," + deep + "],\"environment\":{\"scan\":{\"pull\":true}}}");
  ContainerEnds ends;
  ASSERT_TRUE(checkSyntax(*input, ends));
  ASSERT_TRUE(std::is_sorted(ends.spans.begin(), ends.spans.end()));
  // The document, "run", its two members with the bracket below the second,
  // "adapters" and its two elements with the bracket below the second: each
  // ends where the byte-wise pass over it ends.
  ASSERT_EQ(ends.spans.size(), 9u);
  for (const auto& [open, after] : ends.spans) {
    EXPECT_EQ(detail::skipContainer(input->data() + open, input->data() + input->size()), input->data() + after);
  }
  // Decoding through the index takes what it takes without.
  StateDoc through;
  StateDoc without;
  ASSERT_TRUE(read(*input, through, ReadOptions{input, true, &ends}));
  ASSERT_TRUE(read(*input, without, ReadOptions{input, true}));
  ASSERT_EQ(through.Adapters.size(), 2u);
  EXPECT_EQ(through.Adapters[0].text(), all);
  EXPECT_EQ(through.Adapters[1].text(), deep);
  EXPECT_EQ(without.Adapters[0].text(), all);
  EXPECT_EQ(through.Environment.Scan.Pull, true);
}

/// Bytes that arrive only as the test asks for them: the rest of the buffer
/// holds '@' until then, and its pages past the last byte handed out cannot
/// be read at all, so that a walk reading ahead of the arrival either
/// crashes or sees bytes that change its verdict.
class StagedArrival final : public TextArrival {
 public:
  explicit StagedArrival(std::string_view text) : text_(text) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    length_ = (text.size() + page - 1) / page * page + page;
    void* mapped = ::mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(mapped);
    page_ = page;
  }
  StagedArrival(const StagedArrival&) = delete;
  StagedArrival& operator=(const StagedArrival&) = delete;
  ~StagedArrival() override { ::munmap(base_, length_); }

  [[nodiscard]] std::string_view text() const { return {base_, text_.size()}; }
  [[nodiscard]] std::size_t calls() const { return calls_; }

  std::size_t waitFor(std::size_t count) override {
    ++calls_;
    count = std::min(count, text_.size());
    if (count <= there_) return there_;
    const std::size_t open = (count + page_ - 1) / page_ * page_;
    if (open > opened_) {
      EXPECT_EQ(::mprotect(base_ + opened_, open - opened_, PROT_READ | PROT_WRITE), 0);
      std::memset(base_ + opened_, '@', open - opened_);
      opened_ = open;
    }
    std::memcpy(base_ + there_, text_.data() + there_, count - there_);
    there_ = count;
    return there_;
  }

 private:
  std::string_view text_;
  char* base_ = nullptr;
  std::size_t length_ = 0;
  std::size_t page_ = 0;
  std::size_t opened_ = 0;
  std::size_t there_ = 0;
  std::size_t calls_ = 0;
};

TEST_P(BulkWalk, ATextIsTestedAsItsBytesArrive) {
  // Every well-formed text in one list, large enough to arrive in many
  // steps; then with a fault near its end, and with a number longer than
  // the walk may look ahead, which it leaves to the scanner.
  std::string all = "{\"list\": [";
  for (const std::string& text : variants()) {
    if (scannerAccepts(text)) all += (text.empty() ? "null" : text) + ",\n";
  }
  all += "\"" + std::string(5000, 'x') + "\"], \"end\": true}";
  const std::string faulty = all.substr(0, all.size() - 10) + "\x01" + all.substr(all.size() - 9);
  const std::string longNumber = "[1" + std::string(std::size_t{100} << 10, '5') + ", " + all + "]";
  ASSERT_GT(all.size(), std::size_t{300} << 10);
  struct Case {
    const std::string* text;
    bool walked;  // the walk takes it as it arrives; else the scanner, after all of it
  };
  for (const Case& c : {Case{&all, true}, Case{&faulty, true}, Case{&longNumber, false}}) {
    const std::string& text = *c.text;
    ContainerEnds expectedEnds;
    const Result<> expected = checkSyntax(text, expectedEnds);

    StagedArrival arrival(text);
    ContainerEnds ends;
    const Result<> got = checkSyntax(arrival.text(), ends, arrival);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!expected) {
      EXPECT_EQ(got.error().message, expected.error().message);
    }
    // A text the scanner decides gets no index.
    EXPECT_EQ(ends.spans, c.walked ? expectedEnds.spans : decltype(ends.spans){});
    if (c.walked) {
      EXPECT_GT(arrival.calls(), 20u);
    }
  }
  // The walk itself takes the whole text as it arrives, but for the long
  // number.
  StagedArrival arrival(all);
  detail::NoLayout layout;
  EXPECT_TRUE(detail::bulkWalkArriving(arrival.text(), layout, arrival));
  StagedArrival late(longNumber);
  EXPECT_FALSE(detail::bulkWalkArriving(late.text(), layout, late));
}

INSTANTIATE_TEST_SUITE_P(Code, BulkWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Portable" : "Native"; });

}  // namespace
}  // namespace orvale::json
