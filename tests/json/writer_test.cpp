/*
 * Checks the text the JSON writer makes of records, strings and raw values, in the compact and the
 * indented layout. Records go through write, which returns the whole text, or writeTo, which hands
 * it to an Output in pieces; appendString and appendRaw are also tried alone. Short layouts are
 * compared with text spelled out by hand, deep and large ones with the tests' own indent. For
 * streaming, bigRawValue makes a value of several pieces, PieceOutput collects what goes out, and
 * laidOut works out the expected compact text without the writer.
 */
#include "orvale/json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "indent_reference.h"
#include "orvale/json/reader.h"
#include "test_records.h"

namespace orvale::json {
namespace {

using namespace std::literals;
using detail::kPieceSize;
using testing::indent;
using testing::Marked;
using testing::StateDoc;
using testing::Unmarked;

const WriteOptions kIndented{true, "", "  "};

// Turns a failure into text as well, so that a comparison with the expected JSON prints the
// failure's message instead of reading a result that holds no value.
std::string written(const Result<std::string>& result) {
  return result ? *result : "(failure) " + result.error().message;
}

// A nested record is written as {} even when marked omitWhenEmpty, while the empty adapters list
// disappears with its key. Both layouts end with one line break.
TEST(Writer, FreshStateIndentedAndCompact) {
  const StateDoc doc;
  EXPECT_EQ(written(write(doc, kIndented)),
            "{\n"
            "  \"environment\": {\n"
            "    \"scan\": {}\n"
            "  },\n"
            "  \"kestrune\": {\n"
            "    \"scan\": {}\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(written(write(doc)), "{\"environment\":{\"scan\":{}},\"kestrune\":{\"scan\":{}}}\n");
}

TEST(Writer, RawValuesAreLaidOutAtTheirDepth) {
  StateDoc doc;
  doc.Kestrune.Scan.Full = true;
  // The elements bring whitespace of their own, which is dropped before they are laid out from
  // depth two. Everything else stays as spelled: the repeated key, the escaped slash, and 1E3
  // rather than 1000.
  doc.Adapters = {RawValue("[ ]"), RawValue(R"({"x" : "a\/b", "x" : 1E3})"), RawValue("{ }"),
                  RawValue(" [1,\n\t[true, {\"a\":null}]] ")};
  EXPECT_EQ(written(write(doc, kIndented)),
            "{\n"
            "  \"environment\": {\n"
            "    \"scan\": {}\n"
            "  },\n"
            "  \"kestrune\": {\n"
            "    \"scan\": {\n"
            "      \"full\": true\n"
            "    }\n"
            "  },\n"
            "  \"adapters\": [\n"
            "    [],\n"
            "    {\n"
            "      \"x\": \"a\\/b\",\n"
            "      \"x\": 1E3\n"
            "    },\n"
            "    {},\n"
            "    [\n"
            "      1,\n"
            "      [\n"
            "        true,\n"
            "        {\n"
            "          \"a\": null\n"
            "        }\n"
            "      ]\n"
            "    ]\n"
            "  ]\n"
            "}\n");
}

TEST(Writer, PrefixAndUnitOfTheIndentedLayout) {
  StateDoc doc;
  doc.Environment.Scan.Pull = false;
  doc.Adapters = {RawValue("1")};
  // The prefix follows a line break, so the first line has none and nothing comes after the last
  // break. At depth three, "pull" stands behind "//" and three tabs.
  EXPECT_EQ(written(write(doc, WriteOptions{true, "//", "\t"})),
            "{\n"
            "//\t\"environment\": {\n"
            "//\t\t\"scan\": {\n"
            "//\t\t\t\"pull\": false\n"
            "//\t\t}\n"
            "//\t},\n"
            "//\t\"kestrune\": {\n"
            "//\t\t\"scan\": {}\n"
            "//\t},\n"
            "//\t\"adapters\": [\n"
            "//\t\t1\n"
            "//\t]\n"
            "//}\n");
}

TEST(Writer, OmitWhenEmptyAndUnmarkedFields) {
  // Unmarked empty members are written as false, null, [], "" and {}. With the mark only the
  // nested record is left, because a record does not count as empty.
  EXPECT_EQ(written(write(Unmarked{})),
            "{\"flag\":false,\"maybe\":null,\"list\":[],\"text\":\"\",\"labels\":{},\"nested\":{}}\n");
  EXPECT_EQ(written(write(Marked{})), "{\"nested\":{}}\n");

  Marked full;
  full.Flag = true;
  // An optional that holds false is not empty, so it is written in spite of the mark.
  full.Maybe = false;
  full.List = {RawValue(), RawValue("2")};
  full.Text = "t";
  full.Labels = {{"k", "v"}};
  full.Nested.Pull = true;
  EXPECT_EQ(written(write(full)),
            "{\"flag\":true,\"maybe\":false,\"list\":[null,2],\"text\":\"t\",\"labels\":{\"k\":\"v\"},"
            "\"nested\":{\"pull\":true}}\n");
}

TEST(Writer, StringRules) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view json;
  };
  // The control byte case needs the sv suffix: its text begins with a zero byte, where the length
  // of a plain literal would end. Invalid UTF-8 is replaced byte by byte, not sequence by
  // sequence, so the five bytes of the overlong case give five replacement escapes.
  constexpr Case kCases[] = {
      {"plain", "abc", R"("abc")"},
      {"html", "<script>&", R"("\u003cscript\u003e\u0026")"},
      {"short escapes", "\"\\\n\r\t", R"("\"\\\n\r\t")"},
      {"other control bytes", "\0\b\f\x1b\x1f"sv, R"("\u0000\u0008\u000c\u001b\u001f")"},
      {"slash and del stay", "/\x7f", "\"/\x7f\""},
      {"line separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"valid utf-8 stays", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
      {"lone byte", "\xff", R"("\ufffd")"},
      {"cut sequence", "\xe2\x80", R"("\ufffd\ufffd")"},
      {"overlong", "\xc0\x80\xe0\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"stray continuation then valid", "\x80\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
      {"long run with specials late", "abcdefghijklmnopqrstuvwxyz0123456789<",
       R"("abcdefghijklmnopqrstuvwxyz0123456789\u003c")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starting from "=" shows that the function appends and leaves what is already there alone.
    std::string out = "=";
    appendString(out, c.text);
    std::string expected = "=";
    expected += c.json;
    EXPECT_EQ(out, expected);
  }
}

TEST(Writer, RawValuesAreNormalised) {
  struct Case {
    const char* name;
    std::string_view raw;
    std::string_view json;
  };
  // Unlike appendString, appendRaw keeps invalid UTF-8 bytes and leaves existing escapes as
  // written, down to their letter case. What it changes is whitespace outside strings, which goes,
  // and the HTML characters and line separators inside them, which are escaped.
  constexpr Case kCases[] = {
      {"whitespace outside strings", " {\r\n\t\"a b\" : [ 1 , 2.50 ] } ", R"({"a b":[1,2.50]})"},
      {"html in strings and keys", R"({"<k>":"a<b && c>d"})", R"({"\u003ck\u003e":"a\u003cb \u0026\u0026 c\u003ed"})"},
      {"escapes as written", R"(["\u00e9\/\"\\\u003C"])", R"(["\u00e9\/\"\\\u003C"])"},
      {"line separators", "\"\xe2\x80\xa8\xe2\x80\xa9\xe2\x82\xac\"", "\"\\u2028\\u2029\xe2\x82\xac\""},
      {"invalid utf-8 kept", "\"\xff\xe2\x80\"", "\"\xff\xe2\x80\""},
      {"duplicate keys and numbers kept", R"({"x":1E3,"x":-0.0e-0})", R"({"x":1E3,"x":-0.0e-0})"},
      {"scalar", " null ", "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "=";
    ASSERT_TRUE(appendRaw(out, RawValue(std::string(c.raw))));
    std::string expected = "=";
    expected += c.json;
    EXPECT_EQ(out, expected);
  }
  // A default-constructed raw value has no text of its own and is written as null.
  std::string out = "=";
  ASSERT_TRUE(appendRaw(out, RawValue()));
  EXPECT_EQ(out, "=null");
}

TEST(Writer, MalformedRawValueFailsTheWholeWrite) {
  // The three failures share this text, so the check after them shows that none left part of its
  // value behind.
  std::string out = "kept";
  EXPECT_EQ(appendRaw(out, RawValue("[1,}")).error().message,
            "cannot write raw value: invalid character '}' looking for beginning of value");
  EXPECT_EQ(appendRaw(out, RawValue("{\"a\":")).error().message,
            "cannot write raw value: unexpected end of JSON input");
  EXPECT_EQ(appendRaw(out, RawValue("1 2")).error().message,
            "cannot write raw value: invalid character '2' after top-level value");
  EXPECT_EQ(out, "kept");

  StateDoc doc;
  // One malformed element fails the whole document: the caller gets the failure and no text,
  // although the first element is well formed.
  doc.Adapters = {RawValue("1"), RawValue("tru"), RawValue("[")};
  EXPECT_EQ(written(write(doc, kIndented)), "(failure) cannot write raw value: unexpected end of JSON input");
}

TEST(Writer, DeepRawValueNeedsNoRecursion) {
  // The nest holds no whitespace and nothing to escape, so it is its own expected output. A writer
  // that called itself once per level would use 9999 nested calls here.
  const std::string deep = std::string(9999, '[') + std::string(9999, ']');
  std::string out;
  ASSERT_TRUE(appendRaw(out, RawValue(deep)));
  EXPECT_EQ(out, deep);

  // Deep enough that line breaks outgrow any short cut for them.
  StateDoc doc;
  doc.Adapters = {RawValue(std::string(300, '[') + "{\"a\":[1,2]}" + std::string(300, ']')), RawValue("[[]]")};
  const Result<std::string> compact = write(doc);
  const Result<std::string> indented = write(doc, WriteOptions{true, "> ", "  "});
  ASSERT_TRUE(compact);
  ASSERT_TRUE(indented);
  // The line break that write adds is cut off before the reference lays the text out, and put back
  // afterwards.
  EXPECT_EQ(*indented, indent(std::string_view(*compact).substr(0, compact->size() - 1), "> ", "  ") + "\n");
  // Spelled out by hand, so it does not lean on the reference: after some 300 levels have closed,
  // the next element must be back at depth two, the prefix and four spaces.
  const std::string_view tail = "],\n>     [\n>       []\n>     ]\n>   ]\n> }\n";
  ASSERT_GT(indented->size(), tail.size());
  EXPECT_EQ(indented->substr(indented->size() - tail.size()), tail);
}

TEST(Writer, RawValueLaidOutByTheOptions) {
  // Used alone, appendRaw starts at depth zero and adds no final line break, unlike write.
  const auto laidOut = [](std::string text, const WriteOptions& options) {
    std::string out;
    const Result<> done = appendRaw(out, RawValue(std::move(text)), options);
    return done ? out : "(failure) " + done.error().message;
  };
  // The string under "c" holds commas, braces, brackets and an escaped quote. A layout that took
  // them for structure would break lines inside it.
  const std::string compact = R"({"a":[1,{},[]],"b":{"c":"x,{}:[]\""},"d":[{"e":null}]})";
  const std::string expected =
      "{\n"
      ">. \"a\": [\n"
      ">. . 1,\n"
      ">. . {},\n"
      ">. . []\n"
      ">. ],\n"
      ">. \"b\": {\n"
      ">. . \"c\": \"x,{}:[]\\\"\"\n"
      ">. },\n"
      ">. \"d\": [\n"
      ">. . {\n"
      ">. . . \"e\": null\n"
      ">. . }\n"
      ">. ]\n"
      ">}";
  const WriteOptions options{true, ">", ". "};
  EXPECT_EQ(laidOut(compact, options), expected);
  EXPECT_EQ(
      laidOut(R"( { "a" : [ 1 , { } , [ ] ] , "b" : { "c" : "x,{}:[]\"" } , "d" : [ { "e" : null } ] } )", options),
      expected);
  EXPECT_EQ(laidOut(compact, WriteOptions{}), compact);
  // Empty containers and scalars stay on one line in the indented layout too.
  EXPECT_EQ(laidOut("[]", kIndented), "[]");
  EXPECT_EQ(laidOut("7", kIndented), "7");
  EXPECT_EQ(laidOut("[1,", kIndented), "(failure) cannot write raw value: unexpected end of JSON input");
  // The tests' own layout, the reference the writer's output is compared
  // with below, agrees.
  EXPECT_EQ(indent(compact, ">", ". "), expected);
}

/// Keeps each piece it is handed; fails the one numbered `failAt` (from 1).
class PieceOutput final : public Output {
 public:
  // With the default of 0 no piece fails, since the count is already 1 when it is first compared.
  explicit PieceOutput(std::size_t failAt = 0) : failAt_(failAt) {}
  Result<std::size_t> write(std::string_view bytes) override {
    // The piece is copied, and before the failure is decided, so a refused piece counts as handed
    // over too.
    pieces.emplace_back(bytes);
    if (pieces.size() == failAt_) return fail("write /tmp/state.json: no space left on device");
    return bytes.size();
  }
  [[nodiscard]] std::string joined() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
  std::vector<std::string> pieces;

 private:
  std::size_t failAt_;
};

/// A compact raw value of about `size` bytes: nested lists and objects, a
/// string longer than a piece, "<" to escape inside strings and spaces to drop.
std::string bigRawValue(std::size_t size) {
  // This string alone exceeds a piece, so the writer has to split inside a string and not just
  // between tokens.
  std::string text = "[\"" + std::string(kPieceSize + 100, 'x') + "\"";
  // The size is tested before each round, so the text may run past `size` by part of an element.
  // The nesting cycles through 0 to 11 extra lists; round 2 wraps its string in two.
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += ", {\"key<" + std::to_string(i) + "\" : [" + std::string(i % 12, '[') + "\"<v\\\"\"" +
            std::string(i % 12, ']') + ", -1.5e3, true, null]}";
  }
  return text + "]";
}

/// "same" for equal texts, else where they part, with some bytes around it:
/// a full diff of texts of megabytes would take too long to print.
std::string sameText(const std::string& a, const std::string& b) {
  if (a == b) return "same";
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // Shows up to 80 bytes from 40 before the difference: for one at 100, bytes 60 to 139. If one
  // text is a prefix of the other, the difference is at the shorter one's end.
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(at) + ": [" + a.substr(from, 80) + "] and [" + b.substr(from, 80) + "]";
}

/// The compact text the writer makes of bigRawValue's text: spaces outside
/// strings dropped, "<" escaped.
std::string laidOut(const std::string& raw) {
  std::string compact;
  bool inString = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Takes a backslash and the character after it together, so that the escaped quote in the
    // string values does not end the string.
    if (inString && c == '\\') {
      compact += raw.substr(i++, 2);
      continue;
    }
    if (c == '"') inString = !inString;
    if (c == '<') {
      compact += "\\u003c";
    } else if (inString || c != ' ') {
      compact += c;
    }
  }
  return compact;
}

TEST(Writer, LargeTextGoesOutInPiecesOfAtMostOneMebibyte) {
  const std::string raw = bigRawValue(3 * kPieceSize);
  // The reader gets the owner of the text, and the value it yields is already checked. `made`
  // holds the same value built directly, and both must give the same output.
  const auto owner = std::make_shared<const std::string>("{\"adapters\":[" + raw + "]}");
  StateDoc read;
  ASSERT_TRUE(json::read(*owner, read, ReadOptions{owner}));
  ASSERT_TRUE(read.Adapters.front().checked());
  StateDoc made;
  made.Adapters = {RawValue(raw)};
  for (const WriteOptions& options : {kIndented, WriteOptions{}, WriteOptions{true, "> ", "\t"}}) {
    const std::string compact =
        R"({"environment":{"scan":{}},"kestrune":{"scan":{}},"adapters":[)" + laidOut(raw) + "]}";
    const std::string expected = (options.indent ? indent(compact, options.prefix, options.unit) : compact) + "\n";
    for (const StateDoc* doc : {&read, &made}) {
      PieceOutput output;
      ASSERT_TRUE(writeTo(output, *doc, options));
      // Each generated element loses six spaces and gains ten bytes from its two escapes, so the
      // output is no shorter than the raw text of at least three pieces.
      EXPECT_GE(output.pieces.size(), 3u);
      for (const std::string& piece : output.pieces) EXPECT_LE(piece.size(), kPieceSize);
      EXPECT_EQ(sameText(output.joined(), expected), "same");
      EXPECT_EQ(sameText(written(write(*doc, options)), expected), "same");
    }
  }
}

TEST(Writer, FailureInTheMiddleEndsTheStreamedWrite) {
  StateDoc doc;
  doc.Adapters = {RawValue(bigRawValue(3 * kPieceSize))};
  PieceOutput failing(2);
  EXPECT_EQ(writeTo(failing, doc, kIndented).error().message, "write /tmp/state.json: no space left on device");
  // Exactly two pieces: the writer neither tries the refused one again nor goes on to a third.
  EXPECT_EQ(failing.pieces.size(), 2u);

  // A malformed value after pieces went out: nothing of it, nor after it,
  // is handed over, and the failure is the value's.
  doc.Adapters.push_back(RawValue("[1,}"));
  // Well formed, but behind the malformed value, so it must not go out either.
  doc.Adapters.push_back(RawValue("2"));
  PieceOutput output;
  EXPECT_EQ(writeTo(output, doc, kIndented).error().message,
            "cannot write raw value: invalid character '}' looking for beginning of value");
  // Without the last two values the document can be written, and what was streamed must be a
  // prefix of that text.
  doc.Adapters.resize(1);
  const std::string good = written(write(doc, kIndented));
  ASSERT_GE(output.pieces.size(), 2u);
  EXPECT_EQ(sameText(output.joined(), good.substr(0, output.joined().size())), "same");
  // The closing brackets are far shorter than 100 bytes, so the end of the large value itself was
  // still held back when the failure came, and was then dropped.
  EXPECT_LT(output.joined().size(), good.size() - 100);
}

}  // namespace
}  // namespace orvale::json
