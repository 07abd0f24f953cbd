/*
 * Exercises the JSON reader in two halves: checkSyntax on bare text, and read into several record
 * types. The syntax half runs a table of inputs through one parameterised test, then tries the
 * depth limit and long strings. The decoding half uses readState for input that must succeed and
 * failureOf where the message matters. A syntax failure is reported before anything is stored, but
 * after a kind mismatch read goes on and reports the first one, so a failed read can leave a
 * partly filled record. Raw list elements either view an input whose owner was passed in or hold a
 * copy.
 */
#include "orvale/json/reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "test_records.h"

namespace orvale::json {
namespace {

using namespace std::literals;
using testing::CaseKeys;
using testing::OrvaleDoc;
using testing::StateDoc;
using testing::Unmarked;

// Copies each raw text into a string of its own, so the result can outlive the list, as when the
// list belongs to the temporary that readState returns.
std::vector<std::string> textsOf(const std::vector<RawValue>& list) {
  std::vector<std::string> texts;
  for (const RawValue& value : list) texts.emplace_back(value.text());
  return texts;
}

// Success gets a text of its own, so one string comparison covers both outcomes and a wrong result
// prints the actual message.
std::string failureOf(const Result<>& result) { return result ? "(success)" : result.error().message; }

// ---------------------------------------------------------------------------
// The syntax test

struct SyntaxCase {
  // Becomes part of the test's name, so GoogleTest needs it to be unique in the table and made of
  // letters and digits.
  const char* name;
  // A view carries its length, so an input may hold a zero byte. Such a row needs the sv suffix,
  // since a plain literal would be cut at the first zero.
  std::string_view input;
  std::string_view failure;  // empty: the text is well-formed
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

// Text that merely stops short gives the end-of-input message, while a wrong byte is named with
// its context: "1." ends too early, but "1.e5" fails at the e. A number ends where its grammar
// does, so 01 is the number 0 followed by a stray 1. The quoting rows treat the offending byte as
// a code point of its own: 0xef is shown as U+00EF, the two bytes c3 af, and not as the start of a
// longer character.
constexpr SyntaxCase kSyntaxCases[] = {
    // Well-formed texts.
    {"EmptyObject", "{}", ""},
    {"SpacedNesting", " \t\r\n[ 1 , { \"a\" : [ ] , \"b\" : { } } ]\r\n ", ""},
    {"Numbers", "[0,-0,12,-3.25,1e5,1E+2,2.5e-10,-0.0e-0,123456789012345678901234567890]", ""},
    {"Literals", "[true,false,null]", ""},
    {"AllEscapes", R"("\" \\ \/ \b \f \n \r \t \u00e9 \uABCD")", ""},
    {"LoneSurrogateEscape", R"(["\ud800", "\udc00x"])", ""},
    {"BytesNotUtf8AndDel", "\"\xff\xfe \xc0\x80 \xed\xa0\x80 \x7f\"", ""},
    {"ScalarAtTopLevel", "-12.5e3", ""},
    // The input ends too early.
    {"Empty", "", "unexpected end of JSON input"},
    {"OnlyWhitespace", " \t\r\n", "unexpected end of JSON input"},
    {"OpenList", "[1,", "unexpected end of JSON input"},
    {"OpenKey", "{\"a\"", "unexpected end of JSON input"},
    {"OpenString", "\"abc", "unexpected end of JSON input"},
    {"OpenEscape", "\"\\u12", "unexpected end of JSON input"},
    {"Minus", "-", "unexpected end of JSON input"},
    {"Point", "1.", "unexpected end of JSON input"},
    {"Exponent", "1e+", "unexpected end of JSON input"},
    {"CutLiteral", "fals", "unexpected end of JSON input"},
    // Each context once.
    {"BeginningOfValue", "[1,]", "invalid character ']' looking for beginning of value"},
    {"BeginningOfValueAfterColon", "{\"a\":}", "invalid character '}' looking for beginning of value"},
    {"PlusSign", "+1", "invalid character '+' looking for beginning of value"},
    {"BarePoint", ".5", "invalid character '.' looking for beginning of value"},
    {"UpperCaseLiteral", "True", "invalid character 'T' looking for beginning of value"},
    {"TrailingCommaInObject", "{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
    {"KeyNotString", "{1:2}", "invalid character '1' looking for beginning of object key string"},
    {"AfterKey", "{\"a\" 1}", "invalid character '1' after object key"},
    {"AfterPair", "{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
    {"AfterElement", "[1x]", "invalid character 'x' after array element"},
    {"LeadingZero", "01", "invalid character '1' after top-level value"},
    {"SecondDocument", "{} {}", "invalid character '{' after top-level value"},
    {"TabInString", "\"a\tb\"", "invalid character '\\t' in string literal"},
    {"BadEscape", R"("\x")", "invalid character 'x' in string escape code"},
    {"BadHexDigit", R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
    {"MinusWithoutDigit", "-a", "invalid character 'a' in numeric literal"},
    {"PointWithoutDigit", "1.e5", "invalid character 'e' after decimal point in numeric literal"},
    {"ExponentWithoutDigit", "1e+x", "invalid character 'x' in exponent of numeric literal"},
    {"TrueR", "tx", "invalid character 'x' in literal true (expecting 'r')"},
    {"TrueU", "trx", "invalid character 'x' in literal true (expecting 'u')"},
    {"TrueE", "tru ", "invalid character ' ' in literal true (expecting 'e')"},
    {"FalseA", "fx", "invalid character 'x' in literal false (expecting 'a')"},
    {"FalseL", "fax", "invalid character 'x' in literal false (expecting 'l')"},
    {"FalseS", "falx", "invalid character 'x' in literal false (expecting 's')"},
    {"FalseE", "falsx", "invalid character 'x' in literal false (expecting 'e')"},
    {"NullU", "nx", "invalid character 'x' in literal null (expecting 'u')"},
    {"NullL", "nux", "invalid character 'x' in literal null (expecting 'l')"},
    {"NullSecondL", "nulx", "invalid character 'x' in literal null (expecting 'l')"},
    // The first offending byte in input order wins.
    {"FirstFaultWins", "[1,}\"\t", "invalid character '}' looking for beginning of value"},
    // How the offending byte is quoted.
    {"QuoteSingle", "'a'", "invalid character '\\'' looking for beginning of value"},
    {"QuoteDouble", "[1\"", "invalid character '\"' after array element"},
    {"QuoteBackslash", "\\", "invalid character '\\\\' looking for beginning of value"},
    {"QuoteByteOrderMark", "\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
    {"QuoteBell", "\a", "invalid character '\\a' looking for beginning of value"},
    {"QuoteVerticalTab", "\v", "invalid character '\\v' looking for beginning of value"},
    {"QuoteNul", "[\0]"sv, "invalid character '\\x00' looking for beginning of value"},
    {"QuoteEscapeByte", "\x1b", "invalid character '\\x1b' looking for beginning of value"},
    {"QuoteDel", "\x7f", "invalid character '\\x7f' looking for beginning of value"},
    {"Quote0x80", "\x80", "invalid character '\\u0080' looking for beginning of value"},
    {"Quote0xA0", "\xa0", "invalid character '\\u00a0' looking for beginning of value"},
    {"QuoteSoftHyphen", "\xad", "invalid character '\\u00ad' looking for beginning of value"},
    {"QuoteLatin1", "\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
    {"QuoteLatin1Last", "\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
    {"QuoteControlInString", "\"\x01\"", "invalid character '\\x01' in string literal"},
};

class SyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxTest, GivesTheFirstFailure) {
  const SyntaxCase& c = GetParam();
  // An empty expectation is turned into the text failureOf gives for a success, so well-formed
  // rows need no branch of their own.
  EXPECT_EQ(failureOf(checkSyntax(c.input)), c.failure.empty() ? "(success)" : std::string(c.failure));
}

INSTANTIATE_TEST_SUITE_P(Reader, SyntaxTest, ::testing::ValuesIn(kSyntaxCases),
                         [](const ::testing::TestParamInfo<SyntaxCase>& row) { return std::string(row.param.name); });

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A container counts as one level while it is open, and the one that would be the 10001st is
// refused at its opening bracket.
TEST(Syntax, DepthLimitIsTenThousandOpenContainers) {
  EXPECT_EQ(failureOf(checkSyntax(repeat("[", 10000) + repeat("]", 10000))), "(success)");
  EXPECT_EQ(failureOf(checkSyntax(repeat("[", 10001) + repeat("]", 10001))),
            "invalid character '[' exceeded max depth");
  // The innermost value 1 opens nothing, so 10000 objects stay at the limit; the {} put in its
  // place in the next check opens one more.
  EXPECT_EQ(failureOf(checkSyntax(repeat("{\"a\":", 10000) + "1" + repeat("}", 10000))), "(success)");
  EXPECT_EQ(failureOf(checkSyntax(repeat("{\"a\":", 10000) + "{}" + repeat("}", 10000))),
            "invalid character '{' exceeded max depth");
  // Objects and lists count together; closed containers free their level.
  EXPECT_EQ(failureOf(checkSyntax(repeat("[", 9998) + "{}," + "{\"a\":[]}" + repeat("]", 9998))), "(success)");
  // Here 9999 lists and the outer object make 10000, and the inner object is one too many. The
  // check before it has 9998 lists, an object and a list, exactly 10000, because its {} is already
  // closed by then.
  EXPECT_EQ(failureOf(checkSyntax(repeat("[", 9999) + "{\"a\":{}}" + repeat("]", 9999))),
            "invalid character '{' exceeded max depth");
}

TEST(Syntax, LongStringsAreCheckedToTheirEnd) {
  // Bodies longer than one 16-byte block, with the fault in a later block.
  const std::string body = repeat("abcdefghij<>&\xe2\x80\xa8", 20);
  // The repeated piece is 16 bytes long: ten letters, three signs and one three-byte character. So
  // body is 320 bytes, and with the opening quote the fault behind one copy begins at offset 321.
  EXPECT_EQ(failureOf(checkSyntax("\"" + body + "\"")), "(success)");
  EXPECT_EQ(failureOf(checkSyntax("\"" + body + "\n" + body + "\"")), "invalid character '\\n' in string literal");
  EXPECT_EQ(failureOf(checkSyntax("\"" + body + "\\q\"")), "invalid character 'q' in string escape code");
  EXPECT_EQ(failureOf(checkSyntax("\"" + body)), "unexpected end of JSON input");
}

// ---------------------------------------------------------------------------
// Decoding

StateDoc readState(std::string_view text) {
  StateDoc doc;
  const Result<> result = read(text, doc);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile in
  // a function that returns one. The message is evaluated only when the check fails, so error() is
  // not called on a success.
  EXPECT_TRUE(result) << result.error().message;
  return doc;
}

TEST(Reader, KeysMatchAfterEscapesAndCaseFolding) {
  struct Case {
    const char* name;
    std::string_view input;
  };
  constexpr Case kCases[] = {
      {"exact", R"({"environment":{"scan":{"pull":true}}})"},
      {"upper case", R"({"ENVIRONMENT":{"Scan":{"PULL":true}}})"},
      {"escaped", R"({"environment":{"scan":{"\u0070ull":true}}})"},
      {"escaped upper case", R"({"\u0045nvironment":{"sc\u0041n":{"pu\u004cl":true}}})"},
      {"long s escaped", R"({"environment":{"\u017fcan":{"pull":true}}})"},
      {"long s raw",
       "{\"environment\":{\"\xc5\xbf"
       "can\":{\"pull\":true}}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // readState starts from a fresh record for each row, so a key that matched nothing shows up as
    // an empty optional.
    EXPECT_EQ(readState(c.input).Environment.Scan.Pull, std::optional<bool>(true));
  }
  // KELVIN SIGN stands for k and K.
  EXPECT_EQ(readState(R"({"\u212aestrune":{"scan":{"full":false}}})").Kestrune.Scan.Full, std::optional<bool>(false));
  EXPECT_EQ(readState("{\"\xe2\x84\xaa"
                      "estrune\":{\"scan\":{\"full\":true}}}")
                .Kestrune.Scan.Full,
            std::optional<bool>(true));
  // Near misses select nothing.
  const StateDoc missed = readState(R"({"environment":{"scan":{"pul":true,"pulls":true,"p\u00fcll":true}}})");
  EXPECT_EQ(missed.Environment.Scan.Pull, std::nullopt);
}

TEST(Reader, ExactKeyWinsOverFoldedThenDeclaredOrder) {
  CaseKeys doc;
  ASSERT_TRUE(read(R"({"key":true})", doc));
  EXPECT_EQ(doc.Upper, std::nullopt);
  EXPECT_EQ(doc.Lower, std::optional<bool>(true));

  CaseKeys folded;
  // KELVIN SIGN and long s fold to k and s, so the second key reaches Ks without holding a single
  // ASCII letter.
  ASSERT_TRUE(read(R"({"KEY":true,"\u212a\u017f":false})", folded));
  EXPECT_EQ(folded.Upper, std::optional<bool>(true));  // the first declared of the two
  EXPECT_EQ(folded.Lower, std::nullopt);
  EXPECT_EQ(folded.Ks, std::optional<bool>(false));
}

TEST(Reader, RepeatedKeysDecodeIntoTheSameField) {
  // A later occurrence writes over an earlier one in the field it selects, whatever its letter
  // case. Objects are merged, so an empty second scan or a null environment leaves pull at true,
  // but null given to the optional itself clears it. A list is replaced and not extended: [1,2]
  // followed by ["x"] leaves one element.
  EXPECT_EQ(readState(R"({"environment":{"scan":{"pull":true,"pull":false}}})").Environment.Scan.Pull,
            std::optional<bool>(false));
  EXPECT_EQ(readState(R"({"environment":{"scan":{"pull":true,"PULL":false}}})").Environment.Scan.Pull,
            std::optional<bool>(false));
  EXPECT_EQ(readState(R"({"environment":{"scan":{"pull":true}},"environment":{"scan":{}}})").Environment.Scan.Pull,
            std::optional<bool>(true));
  EXPECT_EQ(readState(R"({"environment":{"scan":{"pull":true}},"environment":null})").Environment.Scan.Pull,
            std::optional<bool>(true));
  EXPECT_EQ(readState(R"({"environment":{"scan":{"pull":true,"pull":null}}})").Environment.Scan.Pull, std::nullopt);
  EXPECT_EQ(textsOf(readState(R"({"adapters":[1,2],"adapters":["x"]})").Adapters), (std::vector<std::string>{"\"x\""}));
  EXPECT_TRUE(readState(R"({"adapters":[1,2],"adapters":null})").Adapters.empty());

  OrvaleDoc orvale;
  // The two orvale objects fill one record: debug and newlog are set by the first and jsonlog by
  // the second, and the second does not reset what the first stored.
  ASSERT_TRUE(read(R"({"orvale":{"log":{"debug":true,"debug":null,"newlog":true}},"orvale":{"log":{"jsonlog":true}}})",
                   orvale));
  EXPECT_TRUE(orvale.Orvale.Log.Debug);  // null leaves a plain boolean as it was
  EXPECT_TRUE(orvale.Orvale.Log.JSONLog);
  EXPECT_TRUE(orvale.Orvale.Log.NewLog);
}

TEST(Reader, NullChangesNothingButOptionalsAndLists) {
  // The same record goes through the three reads below, so the values set here must survive the
  // first two, and only the last one clears Full.
  StateDoc doc;
  doc.Environment.Scan.Pull = true;
  doc.Kestrune.Scan.Full = false;
  // A bare null is accepted as a whole document and leaves the record's value alone.
  ASSERT_TRUE(read("null", doc));
  EXPECT_EQ(doc.Environment.Scan.Pull, std::optional<bool>(true));
  ASSERT_TRUE(read(R"( {"environment":null,"kestrune":{"scan":null}} )", doc));
  EXPECT_EQ(doc.Environment.Scan.Pull, std::optional<bool>(true));
  EXPECT_EQ(doc.Kestrune.Scan.Full, std::optional<bool>(false));
  ASSERT_TRUE(read(R"({"kestrune":{"scan":{"full":null}},"adapters":null})", doc));
  EXPECT_EQ(doc.Kestrune.Scan.Full, std::nullopt);

  OrvaleDoc orvale;
  orvale.Orvale.Log.Debug = true;
  ASSERT_TRUE(read(R"({"orvale":{"log":{"debug":null}}})", orvale));
  EXPECT_TRUE(orvale.Orvale.Log.Debug);
}

TEST(Reader, KindMismatchReportsTheFirstInDocumentOrder) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view failure;
  };
  // The path is built from the declared names and holds only the members entered: in the row with
  // skipped members, x and y leave no trace in it. That x also has a member pull with a number,
  // which must not be taken for the declared one.
  constexpr Case kCases[] = {
      {"string into optional bool", R"({"environment":{"scan":{"pull":"true"}}})",
       "cannot read string into environment.scan.pull of type optional bool"},
      {"path spelled as declared", R"({"ENVIRONMENT":{"sCaN":{"PULL":[]}}})",
       "cannot read array into environment.scan.pull of type optional bool"},
      {"first of two", R"({"environment":{"scan":{"pull":1}},"kestrune":{"scan":{"full":"x"}}})",
       "cannot read number into environment.scan.pull of type optional bool"},
      {"object into list", R"({"adapters":{}})", "cannot read object into adapters of type array of raw values"},
      {"bool into list", R"({"adapters":true})", "cannot read bool into adapters of type array of raw values"},
      {"bool into record", R"({"kestrune":false})", "cannot read bool into kestrune of type object"},
      {"list into record", R"({"kestrune":{"scan":[{"full":true}]}})",
       "cannot read array into kestrune.scan of type object"},
      {"after skipped members", R"({"x":{"pull":1},"environment":{"y":[1],"scan":{"z":"","pull":{"a":1}}}})",
       "cannot read object into environment.scan.pull of type optional bool"},
      {"list at the top", "[1,2]", "cannot read array into the document of type State"},
      {"string at the top", R"("{}")", "cannot read string into the document of type State"},
      {"number at the top", " 7 ", "cannot read number into the document of type State"},
      {"bool at the top", "true", "cannot read bool into the document of type State"},
      // A syntax fault anywhere wins over an earlier mismatch.
      {"syntax wins", R"({"environment":{"scan":{"pull":1}},"extra":[})",
       "invalid character '}' looking for beginning of value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StateDoc doc;
    EXPECT_EQ(failureOf(read(c.input, doc)), c.failure);
  }

  OrvaleDoc orvale;
  EXPECT_EQ(failureOf(read(R"({"orvale":{"log":{"debug":"yes"}}})", orvale)),
            "cannot read string into orvale.log.debug of type bool");
  // The same kind of failure at the top says State for StateDoc but object for this record.
  EXPECT_EQ(failureOf(read("12", orvale)), "cannot read number into the document of type object");
}

TEST(Reader, DecodingGoesOnAfterAMismatch) {
  StateDoc doc;
  EXPECT_EQ(failureOf(read(R"({"environment":{"scan":{"pull":1}},"kestrune":{"scan":{"full":true}}})", doc)),
            "cannot read number into environment.scan.pull of type optional bool");
  // The read failed and still stored full, so a caller must not take a failure to mean that the
  // record is unchanged.
  EXPECT_EQ(doc.Kestrune.Scan.Full, std::optional<bool>(true));
}

TEST(Reader, SyntaxFailureTouchesNoField) {
  StateDoc doc;
  doc.Environment.Scan.Pull = true;
  // The fault stands at the very end, behind a pull and a list that could already have been
  // stored. The old values survive only if the whole text is checked before the first field is
  // written.
  EXPECT_EQ(failureOf(read(R"({"environment":{"scan":{"pull":false}},"adapters":[1],"x":[})", doc)),
            "invalid character '}' looking for beginning of value");
  EXPECT_EQ(doc.Environment.Scan.Pull, std::optional<bool>(true));
  EXPECT_TRUE(doc.Adapters.empty());
}

TEST(Reader, RawValuesKeepTheirExactBytes) {
  // Whitespace around an element is not part of it, but whitespace inside is, as in {"a" : 1}.
  // Escapes, the spelling of numbers and bytes that are not UTF-8 also stay as written.
  const StateDoc doc = readState("{\"adapters\":[ {\"a\" : 1} , \"x\\u00e9\" , -0.50e+3 ,\n\t[ ] ,null,\"\xff\xfe\"]}");
  EXPECT_EQ(textsOf(doc.Adapters),
            (std::vector<std::string>{"{\"a\" : 1}", "\"x\\u00e9\"", "-0.50e+3", "[ ]", "null", "\"\xff\xfe\""}));
  EXPECT_TRUE(readState(R"({"adapters":[]})").Adapters.empty());
  EXPECT_TRUE(readState(R"({"adapters":[ ]})").Adapters.empty());
}

TEST(Reader, RawValuesViewTheOwnedInputOrCopy) {
  auto input = std::make_shared<const std::string>(R"({"adapters":[{"k":[1,2]},"s"]})");
  StateDoc viewing;
  ASSERT_TRUE(read(*input, viewing, ReadOptions{input, false}));
  ASSERT_EQ(viewing.Adapters.size(), 2u);
  // The first element starts right behind {"adapters":[, which is 13 bytes long, so equal pointers
  // show that the value views the input and was not copied.
  EXPECT_EQ(viewing.Adapters[0].text().data(), input->data() + 13);
  EXPECT_EQ(viewing.Adapters[0].text(), R"({"k":[1,2]})");

  std::string transient = *input;
  StateDoc copying;
  ASSERT_TRUE(read(transient, copying));
  // Without an owner the values must be copies, since the caller may change or free its text.
  // Overwriting it with x would show in a value that still viewed it.
  transient.assign(transient.size(), 'x');
  EXPECT_EQ(textsOf(copying.Adapters), (std::vector<std::string>{R"({"k":[1,2]})", "\"s\""}));
}

TEST(Reader, UndeclaredValuesArePassedOverWhole) {
  // Brackets and quotes inside strings, escapes at block edges, long runs:
  // none of it may end the skipped value early.
  const std::string filler(40, 'f');
  // The string under a holds an escaped quote with brackets, then an escaped backslash right
  // before its real closing quote. The member x carries a scan.pull of false one level too deep,
  // so the expected true is found only if x is skipped whole.
  const std::string text = "{\"skip\":{\"a\":\"" + filler + "\\\"]}\\\\\",\"b\":[[\"}\",\"" + filler +
                           "[[[\"],{\"c\":[]}],\"n\":-1.5e3,\"t\":true},\"list\":[" + std::string(100, '[') +
                           std::string(100, ']') + "],\"s\":\"{\\\"\"," +
                           "\"environment\":{\"x\":{\"scan\":{\"pull\":false}},\"scan\":{\"pull\":true}}}";
  // Shows that the hand-escaped text is well-formed, so that a failure below points at the
  // skipping and not at the test's own text.
  ASSERT_TRUE(checkSyntax(text));
  EXPECT_EQ(readState(text).Environment.Scan.Pull, std::optional<bool>(true));

  // Escaped quotes, escaped backslashes and brackets at every offset of a
  // 16-byte block, so that escapes also straddle the blocks' edges.
  for (std::size_t shift = 0; shift < 40; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    // Shifts 0 to 39 bring the escapes to each position in a 16-byte block at least twice.
    const std::string pad(shift, 'p');
    // One, two and three backslashes stand before a quote: after an odd run the quote belongs to
    // the string, after an even run it ends it. The pull at the top level is undeclared there and
    // must not be taken for environment.scan.pull.
    const std::string shifted = "{\"skip\":[\"" + pad + "\\\"]\",\"" + pad + "\\\\\",{\"" + pad +
                                "\\\\\\\"}\":[\"]\"]},\"" + pad +
                                "[\\\\\"],\"pull\":1,\"environment\":{\"scan\":{\"pull\":false}}}";
    ASSERT_TRUE(checkSyntax(shifted)) << shifted;
    EXPECT_EQ(readState(shifted).Environment.Scan.Pull, std::optional<bool>(false));
  }
}

TEST(Reader, CallerMayCheckSyntaxOnce) {
  const std::string text = R"({"environment":{"scan":{"pull":false}}})";
  ASSERT_TRUE(checkSyntax(text));
  StateDoc doc;
  // The true tells read that the syntax has been checked already, so it belongs only with text
  // that checkSyntax has accepted.
  ASSERT_TRUE(read(text, doc, ReadOptions{nullptr, true}));
  EXPECT_EQ(doc.Environment.Scan.Pull, std::optional<bool>(false));
}

TEST(Reader, TextsAndMapsResolveEscapesAndKeepOtherBytes) {
  Unmarked doc;
  ASSERT_TRUE(
      read("{\"text\":\"a\\u00e9\\ud83d\\ude00\\ud800x\\udc00\\n\\/\xff\",\"labels\":{\"b\":\"1\",\"a\":\"\\\"\","
           "\"c\":\"\"}}",
           doc));
  // A lone surrogate escape becomes U+FFFD; a byte that is not UTF-8 stays.
  EXPECT_EQ(doc.Text, "a\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx\xef\xbf\xbd\n/\xff");
  EXPECT_EQ(doc.Labels, (std::map<std::string, std::string>{{"a", "\""}, {"b", "1"}, {"c", ""}}));

  // Shared by three failing reads. Only the messages are compared, so what an earlier read left in
  // it does not matter.
  Unmarked wrong;
  EXPECT_EQ(failureOf(read(R"({"labels":{"a":"1","b":2}})", wrong)), "cannot read number into labels.b of type string");
  EXPECT_EQ(failureOf(read(R"({"text":false})", wrong)), "cannot read bool into text of type string");
  // A null entry of a map of texts fails: null gives a text no value.
  EXPECT_EQ(failureOf(read(R"({"labels":{"c":null}})", wrong)), "cannot read null into labels.c of type string");
}

}  // namespace
}  // namespace orvale::json
