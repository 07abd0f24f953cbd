#include "orvale/cliopt/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvale::cliopt {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  const char* name;
  // A view with its own length, since one row holds a zero byte that would end a C string early.
  std::string_view text;
  std::string_view quoted;
};

constexpr QuoteCase kCases[] = {
    {"empty", ""sv, R"("")"sv},
    {"plain ASCII", "Default Kestrune Scan Mode"sv, R"("Default Kestrune Scan Mode")"sv},
    {"all printable ASCII punctuation", " !#$%&'()*+,-./:;<=>?@[]^_`{|}~"sv, R"(" !#$%&'()*+,-./:;<=>?@[]^_`{|}~")"sv},
    {"quote and backslash", "say \"hi\" \\ bye"sv, R"("say \"hi\" \\ bye")"sv},
    {"named escapes", "\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
    {"other control bytes and DEL", "\x00\x01\x1b\x1f\x7f"sv, R"("\x00\x01\x1b\x1f\x7f")"sv},
    {"Latin-1 letter", "caf\xc3\xa9"sv, "\"caf\xc3\xa9\""sv},
    {"Latin-1 punctuation and symbols", "\xc2\xa1\xc2\xa9\xc3\xbf"sv, "\"\xc2\xa1\xc2\xa9\xc3\xbf\""sv},
    {"C1 control", "\xc2\x85"sv, R"("\u0085")"sv},
    {"no-break space", "a\xc2\xa0z"sv, R"("a\u00a0z")"sv},
    {"soft hyphen", "\xc2\xad"sv, R"("\u00ad")"sv},
    {"unassigned in BMP", "\xcd\xb8"sv, R"("\u0378")"sv},
    {"combining mark", "e\xcc\x81"sv, "\"e\xcc\x81\""sv},
    {"CJK letters", "\xe6\x97\xa5\xe6\x9c\xac"sv, "\"\xe6\x97\xa5\xe6\x9c\xac\""sv},
    {"ideographic space", "\xe3\x80\x80"sv, R"("\u3000")"sv},
    {"line separator", "\xe2\x80\xa8"sv, R"("\u2028")"sv},
    {"byte order mark", "\xef\xbb\xbf"sv, R"("\ufeff")"sv},
    {"private use", "\xee\x80\x80"sv, R"("\ue000")"sv},
    {"replacement character", "\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv},
    {"last BMP code point", "\xef\xbf\xbf"sv, R"("\uffff")"sv},
    {"first code point above BMP", "\xf0\x90\x80\x80"sv, "\"\xf0\x90\x80\x80\""sv},
    {"emoji", "\xf0\x9f\x98\x80!"sv, "\"\xf0\x9f\x98\x80!\""sv},
    {"tag character", "\xf3\xa0\x80\x81"sv, R"("\U000e0001")"sv},
    {"last code point", "\xf4\x8f\xbf\xbf"sv, R"("\U0010ffff")"sv},
    {"byte never valid",
     "a\xff"
     "b"sv,
     R"("a\xffb")"sv},
    {"stray continuation bytes", "\x80\xbf"sv, R"("\x80\xbf")"sv},
    {"overlong two bytes", "\xc0\xaf\xc1\xbf"sv, R"("\xc0\xaf\xc1\xbf")"sv},
    {"overlong three bytes", "\xe0\x80\xaf"sv, R"("\xe0\x80\xaf")"sv},
    {"overlong four bytes", "\xf0\x8f\xbf\xbf"sv, R"("\xf0\x8f\xbf\xbf")"sv},
    {"surrogate", "\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},
    {"just below surrogates", "\xed\x9f\xbf"sv, R"("\ud7ff")"sv},
    {"above U+10FFFF", "\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},
    {"lead byte beyond F4", "\xf5\x80\x80\x80"sv, R"("\xf5\x80\x80\x80")"sv},
    {"cut off at the end", "\xe2\x82"sv, R"("\xe2\x82")"sv},
    {"cut off before ASCII", "\xf0\x9f\x98z"sv, R"("\xf0\x9f\x98z")"sv},
    {"cut off before a valid character", "\xe2\xc3\xa9"sv, "\"\\xe2\xc3\xa9\""sv},
    {"mixed", "a\xff\xc3\xa9\n\"\xc2\xa0"sv, "\"a\\xff\xc3\xa9\\n\\\"\\u00a0\""sv},
};

TEST(Quote, Table) {
  for (const auto& c : kCases) {
    // Names the row in a failure; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote(c.text), c.quoted);
  }
}

TEST(Quote, AppendKeepsWhatIsThere) {
  std::string out = "value ";
  // The tab must come out as a backslash and a t, with the quotes opening after the existing
  // "value ".
  appendQuoted(out, "a\tb");
  EXPECT_EQ(out, R"(value "a\tb")");
}

}  // namespace
}  // namespace orvale::cliopt
