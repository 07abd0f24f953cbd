// Reading and writing together: a state document through the scan-mode rule,
// and generated documents whose normalised form is known in advance.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "indent_reference.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "test_records.h"

namespace orvale::json {
namespace {

using testing::indent;
using testing::OrvaleDoc;
using testing::StateDoc;

// The stability test passes the same two strings to indent, so a change here must be made there
// too.
const WriteOptions kIndented{true, "", "  "};

// Holds members that StateDoc does not keep, orvale, run and depth, next to those it does. Pull
// and full are both true, so that the rule has something to change.
constexpr std::string_view kExampleIn =
    "{\n"
    "  \"orvale\": {\"log\": {\"debug\": true, \"jsonlog\": false, \"newlog\": false}},\n"
    "  \"run\": {\"id\": 7},\n"
    "  \"environment\": {\"scan\": {\"pull\": true, \"depth\": 3}},\n"
    "  \"kestrune\": {\"scan\": {\"full\": true}},\n"
    "  \"adapters\": [\n"
    "    {\"name\": \"lint\", \"note\": \"a<b && c>d\", \"args\": [1, 2.50]},\n"
    "    \"plain text\",\n"
    "    null\n"
    "  ]\n"
    "}\n";

// Only the kept members remain, and full is now false. Inside the raw values the layout is redone
// and <, > and & become escapes, but 2.50 keeps its spelling.
constexpr std::string_view kExampleOut =
    "{\n"
    "  \"environment\": {\n"
    "    \"scan\": {\n"
    "      \"pull\": true\n"
    "    }\n"
    "  },\n"
    "  \"kestrune\": {\n"
    "    \"scan\": {\n"
    "      \"full\": false\n"
    "    }\n"
    "  },\n"
    "  \"adapters\": [\n"
    "    {\n"
    "      \"name\": \"lint\",\n"
    "      \"note\": \"a\\u003cb \\u0026\\u0026 c\\u003ed\",\n"
    "      \"args\": [\n"
    "        1,\n"
    "        2.50\n"
    "      ]\n"
    "    },\n"
    "    \"plain text\",\n"
    "    null\n"
    "  ]\n"
    "}\n";

/// The scan-mode rule: the full scan is the opposite of a pull.
void applyRule(StateDoc& doc) {
  // Without a pull, Full stays as it was read. Pull itself is not changed, so applying the rule a
  // second time gives the same result.
  if (doc.Environment.Scan.Pull) doc.Kestrune.Scan.Full = !*doc.Environment.Scan.Pull;
}

TEST(RoundTrip, ExampleStateDocument) {
  // The two sizes pin the literals, so an accidental edit to either shows here first and not as a
  // puzzling difference further down.
  ASSERT_EQ(kExampleIn.size(), 302u);
  ASSERT_EQ(kExampleOut.size(), 306u);

  OrvaleDoc orvale;
  // The same text is read into two record types, and each picks out its own sections and passes
  // over the rest.
  ASSERT_TRUE(read(kExampleIn, orvale));
  EXPECT_TRUE(orvale.Orvale.Log.Debug);
  EXPECT_FALSE(orvale.Orvale.Log.JSONLog);
  EXPECT_FALSE(orvale.Orvale.Log.NewLog);

  auto input = std::make_shared<const std::string>(kExampleIn);
  StateDoc doc;
  ASSERT_TRUE(read(*input, doc, ReadOptions{input, false}));
  EXPECT_EQ(doc.Environment.Scan.Pull, std::optional<bool>(true));
  EXPECT_EQ(doc.Kestrune.Scan.Full, std::optional<bool>(true));
  ASSERT_EQ(doc.Adapters.size(), 3u);
  EXPECT_EQ(doc.Adapters[0].text().size(), 57u);
  EXPECT_EQ(doc.Adapters[1].text(), "\"plain text\"");
  EXPECT_EQ(doc.Adapters[2].text(), "null");

  applyRule(doc);
  const Result<std::string> out = write(doc, kIndented);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, kExampleOut);

  // Reading the output and applying the rule again must reproduce it byte for byte.
  StateDoc again;
  ASSERT_TRUE(read(*out, again));
  applyRule(again);
  EXPECT_EQ(write(again, kIndented).value_or("(failure)"), kExampleOut);
}

TEST(RoundTrip, CarriageReturnsInInputAreNotKept) {
  std::string crlf;
  for (const char c : kExampleIn) {
    // The line feeds here stand only between tokens, so the added carriage returns are plain
    // whitespace and the expected output stays the same.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  StateDoc doc;
  ASSERT_TRUE(read(crlf, doc));
  applyRule(doc);
  EXPECT_EQ(write(doc, kIndented).value_or("(failure)"), kExampleOut);
}

// ---------------------------------------------------------------------------
// Generated documents

/// Makes JSON values as text in a random layout, together with the compact
/// normalised text that the writer must make of them.
class Generator {
 public:
  // The shifts in next() would keep a state of zero at zero for good; the + 1 makes seed 0 start
  // at 1.
  explicit Generator(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}

  void value(int depth, std::string& in, std::string& out) {
    // Below depth 5 the pick is under 6 and so a scalar, which ends the recursion. Otherwise, of
    // ten picks, six give a scalar, two a list and two an object.
    const std::uint32_t pick = below(depth > 5 ? 6 : 10);
    if (pick < 6) {
      scalar(in, out);
    } else if (pick < 8) {
      list(depth, in, out);
    } else {
      object(depth, in, out);
    }
  }

  // Goes to the input alone: the compact form has no whitespace between tokens, so nothing is
  // added to the expected text.
  void space(std::string& in) {
    static constexpr std::string_view kSpaces[] = {"", "", "", " ", "\n  ", "\r\n\t", "  "};
    in += kSpaces[below(std::size(kSpaces))];
  }

  // n must not be zero. The result runs from 0 to n - 1, so below(5) gives 0 to 4.
  std::uint32_t below(std::size_t n) { return next() % static_cast<std::uint32_t>(n); }

 private:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  void scalar(std::string& in, std::string& out) {
    // Spellings such as -0, 2.50 and 1E3 go to both texts unchanged, because the writer must copy
    // a number and not reformat it.
    static constexpr std::string_view kScalars[] = {"0",    "-0",   "2.50",  "1E3",  "-0.5e+3", "123456789012345678901",
                                                    "1e-7", "true", "false", "null", "7"};
    if (below(2) == 0) {
      string(in, out);
      return;
    }
    const std::string_view s = kScalars[below(std::size(kScalars))];
    in += s;
    out += s;
  }

  void string(std::string& in, std::string& out) {
    // Each piece: as written in the input, as the writer must copy it.
    struct Piece {
      std::string_view in, out;
    };
    // Each piece holds whole escapes, and none begins with byte a8 or a9. So the cut-off e2 80 can
    // never be completed by the piece after it into U+2028 or U+2029, which would need escaping,
    // and the expected text can be put together piece by piece.
    static constexpr Piece kPieces[] = {
        {"scan", "scan"},
        {"a<b && c>d", "a\\u003cb \\u0026\\u0026 c\\u003ed"},
        {"\\\"q\\\"", "\\\"q\\\""},
        {"\\n\\t\\/\\\\", "\\n\\t\\/\\\\"},
        {"\\u00e9\\ud83d\\ude00\\u2028", "\\u00e9\\ud83d\\ude00\\u2028"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\xe2\x80\xa8|\xe2\x80\xa9", "\\u2028|\\u2029"},
        {"\xff\xe2\x80", "\xff\xe2\x80"},
        {"[{]}:,", "[{]}:,"},
        {"a long run of plain words without anything special", "a long run of plain words without anything special"},
        {"\x7f", "\x7f"},
    };
    in += '"';
    out += '"';
    for (std::uint32_t n = below(5); n > 0; --n) {
      const Piece& piece = kPieces[below(std::size(kPieces))];
      in += piece.in;
      out += piece.out;
    }
    in += '"';
    out += '"';
  }

  void list(int depth, std::string& in, std::string& out) {
    in += '[';
    out += '[';
    space(in);
    // n is drawn once, before the elements draw their own numbers. With n at 0 the input may be a
    // bracket pair with whitespace inside, and the expected text is [].
    for (std::uint32_t n = below(5), i = 0; i < n; ++i) {
      if (i != 0) {
        in += ',';
        out += ',';
        space(in);
      }
      value(depth + 1, in, out);
      space(in);
    }
    in += ']';
    out += ']';
  }

  void object(int depth, std::string& in, std::string& out) {
    in += '{';
    out += '{';
    space(in);
    // A repeated key is written to both texts each time, so raw values must keep duplicates in
    // order and not merge them.
    for (std::uint32_t n = below(5), i = 0; i < n; ++i) {
      if (i != 0) {
        in += ',';
        out += ',';
        space(in);
      }
      string(in, out);  // a key; keys may repeat
      space(in);
      in += ':';
      out += ':';
      space(in);
      value(depth + 1, in, out);
      space(in);
    }
    in += '}';
    out += '}';
  }

  std::uint32_t state_;
};

TEST(RoundTrip, GeneratedRawValuesNormaliseAsExpected) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    std::string in;
    std::string expected;
    gen.value(0, in, expected);
    ASSERT_TRUE(checkSyntax(in)) << in;
    std::string out;
    // value() puts no whitespace around the outermost value, so the whole of in is one raw value.
    ASSERT_TRUE(appendRaw(out, RawValue(in)));
    EXPECT_EQ(out, expected);
  }
}

TEST(RoundTrip, GeneratedDocumentsAreStable) {
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    // A foreign section, the known ones, and the list of raw values.
    std::string text = "{\"run\":";
    std::string ignored;
    // The expected form is thrown away, because StateDoc does not keep the run section.
    gen.value(0, text, ignored);
    text += ",\"environment\":{\"scan\":{\"pull\":";
    text += gen.below(2) == 0 ? "true" : "false";
    text += "}},\"adapters\":[";
    std::vector<std::string> expected;
    for (std::uint32_t n = gen.below(12), i = 0; i < n; ++i) {
      if (i != 0) text += ',';
      gen.space(text);
      expected.emplace_back();
      gen.value(0, text, expected.back());
    }
    text += "]}";

    auto input = std::make_shared<const std::string>(text);
    StateDoc doc;
    ASSERT_TRUE(read(*input, doc, ReadOptions{input, false})) << text;
    applyRule(doc);
    // Compact output ends in a line feed too. The comparison below takes it off before the token
    // walk and puts it back afterwards.
    const Result<std::string> compact = write(doc);
    const Result<std::string> indented = write(doc, kIndented);
    ASSERT_TRUE(compact);
    ASSERT_TRUE(indented);

    // The one-pass indented text is the token walk over the compact text.
    EXPECT_EQ(*indented, indent(std::string_view(*compact).substr(0, compact->size() - 1), "", "  ") + "\n");

    // Each raw value comes back as its normalised form.
    StateDoc again;
    ASSERT_TRUE(read(*indented, again));
    std::vector<std::string> normalised;
    for (const RawValue& value : again.Adapters) {
      std::string one;
      ASSERT_TRUE(appendRaw(one, value));
      normalised.push_back(one);
    }
    EXPECT_EQ(normalised, expected);
    // No rule is applied here: full was already settled in the text just read, so writing it again
    // must give the same bytes.
    EXPECT_EQ(write(again, kIndented).value_or("(failure)"), *indented);
  }
}

}  // namespace
}  // namespace orvale::json
