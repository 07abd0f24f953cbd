// Fuzzes the JSON reader with the two records the runtime reads (the
// adapter's state document and the orchestrator's log section), with one
// that uses every member kind and keeps undeclared members, and with one of
// required members and choices. A syntax failure must leave the record as it
// was; a read that succeeds must give a record whose written text reads back
// to the same record, in the indented and in the compact layout. json::check
// finds nothing exactly when the read succeeds, and its first failure is the
// read's; reading the whole text by the empty path is the read again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "orvale/json/codec.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"
#include "orvale/sdk/adapter.h"
#include "state.h"

namespace orvale::fuzz {
enum class Mode { off, on, auto_ };
}  // namespace orvale::fuzz

template <>
struct orvale::json::Choices<orvale::fuzz::Mode> {
  static constexpr std::string_view typeName = "mode";
  static constexpr std::array values{std::pair{std::string_view("off"), fuzz::Mode::off},
                                     std::pair{std::string_view("on"), fuzz::Mode::on},
                                     std::pair{std::string_view("auto"), fuzz::Mode::auto_}};
};

namespace orvale::fuzz {
namespace {

// The records the runtime reads: the adapter's state document and the
// orchestrator's section.
using StateDoc = kestrune::State;
using OrvaleDoc = sdk::OrvaleOption;

// Every member kind, composed, marked and unmarked.
struct Item {
  std::string Name;
  std::int64_t Weight = 0;
  double Share = 0;
  std::optional<bool> On;
  json::UndeclaredMembers Others;
  static constexpr auto keepUndeclared = &Item::Others;
  static constexpr auto fields = std::tuple{json::field("name", &Item::Name), json::field("weight", &Item::Weight),
                                            json::field("share", &Item::Share, json::omitWhenEmpty),
                                            json::field("on", &Item::On, json::omitWhenEmpty)};
};

struct EveryDoc {
  bool Flag = false;
  std::string Text;
  std::int64_t Int64 = 0;
  std::int32_t Int32 = 0;
  std::uint64_t Uint64 = 0;
  std::uint32_t Uint32 = 0;
  double Real = 0;
  json::RawValue Raw;
  std::optional<std::int32_t> Maybe;
  std::vector<Item> Items;
  std::map<std::string, std::string> Labels;
  std::map<std::string, std::optional<double>> Scores;
  std::optional<std::vector<json::RawValue>> List;
  std::vector<std::map<std::string, std::vector<std::uint32_t>>> Deep;
  Item Nested;
  static constexpr std::string_view name = "Every";
  static constexpr auto fields = std::tuple{json::field("flag", &EveryDoc::Flag),
                                            json::field("text", &EveryDoc::Text, json::omitWhenEmpty),
                                            json::field("int64", &EveryDoc::Int64),
                                            json::field("int32", &EveryDoc::Int32, json::omitWhenEmpty),
                                            json::field("uint64", &EveryDoc::Uint64),
                                            json::field("uint32", &EveryDoc::Uint32, json::omitWhenEmpty),
                                            json::field("real", &EveryDoc::Real),
                                            json::field("raw", &EveryDoc::Raw, json::omitWhenEmpty),
                                            json::field("maybe", &EveryDoc::Maybe),
                                            json::field("items", &EveryDoc::Items),
                                            json::field("labels", &EveryDoc::Labels, json::omitWhenEmpty),
                                            json::field("scores", &EveryDoc::Scores),
                                            json::field("list", &EveryDoc::List),
                                            json::field("deep", &EveryDoc::Deep, json::omitWhenEmpty),
                                            json::field("nested", &EveryDoc::Nested)};
};

// Required members at each depth (not left out when empty: what is written
// must read back), choices composed.
struct Demanding {
  struct Part {
    std::string Name;
    Mode State = Mode::off;
    std::optional<std::int32_t> Limit;
    static constexpr auto fields =
        std::tuple{json::field("name", &Part::Name, json::required), json::field("state", &Part::State),
                   json::field("limit", &Part::Limit, json::required)};
  };
  std::uint32_t Window = 0;
  Mode Main = Mode::off;
  std::vector<Part> Parts;
  std::map<std::string, Mode> Modes;
  std::optional<std::vector<Mode>> History;
  std::optional<Part> Extra;
  static constexpr std::string_view name = "Demanding";
  static constexpr auto fields = std::tuple{
      json::field("window", &Demanding::Window, json::required),
      json::field("mode", &Demanding::Main, json::required),
      json::field("parts", &Demanding::Parts),
      json::field("modes", &Demanding::Modes, json::omitWhenEmpty),
      json::field("history", &Demanding::History, json::omitWhenEmpty),
      json::field("extra", &Demanding::Extra, json::omitWhenEmpty, "a part on its own"),
  };
};

const json::WriteOptions kIndented{true, "", "  "};
const json::WriteOptions kCompact{};

bool isSyntaxFailure(const Error& e) {
  return e.message.starts_with("invalid character ") || e.message == "unexpected end of JSON input";
}

template <json::Record T>
std::string written(const T& record, const json::WriteOptions& options) {
  Result<std::string> text = json::write(record, options);
  ORVALE_FUZZ_CHECK(text.has_value());
  return std::move(*text);
}

/// `text`, written from a record the reader filled, reads back into a fresh
/// record that is written as the same bytes.
template <json::Record T>
void readsBackTheSame(const std::string& text, const json::WriteOptions& options) {
  T again;
  ORVALE_FUZZ_CHECK(json::read(text, again).has_value());
  const std::string second = written(again, options);
  if (text.find("\\ufffd") == std::string::npos) {
    ORVALE_FUZZ_CHECK(second == text);
    return;
  }
  // A text read with bytes that are not UTF-8 keeps them; written, each
  // becomes \ufffd, which reads back as U+FFFD itself and is then written as
  // that character: stable from the second write on.
  T third;
  ORVALE_FUZZ_CHECK(json::read(second, third).has_value());
  ORVALE_FUZZ_CHECK(written(third, options) == second);
}

template <json::Record T>
void check(std::string_view input, const Result<>& syntax) {
  const T fresh;
  T record;
  const Result<> read = json::read(input, record);

  // Every failure at once: none exactly when the read succeeds, else the
  // read's first; the record read by the empty path fails the same way.
  const std::vector<json::Failure> failures = json::check<T>(input);
  ORVALE_FUZZ_CHECK(failures.empty() == read.has_value());
  if (!read) ORVALE_FUZZ_CHECK(failures.front().message == read.error().message);
  const Result<T> whole = json::readAt<T>(input, "");
  ORVALE_FUZZ_CHECK(whole.has_value() == read.has_value());
  if (!read) ORVALE_FUZZ_CHECK(whole.error() == read.error());

  // The syntax test decides alone whether the text is well-formed: the read
  // fails with its very failure, or passes it and fails only by kind.
  if (!syntax) {
    ORVALE_FUZZ_CHECK(!read.has_value());
    ORVALE_FUZZ_CHECK(read.error() == syntax.error());
  } else if (!read) {
    ORVALE_FUZZ_CHECK(!isSyntaxFailure(read.error()));
  }
  if (!read) {
    ORVALE_FUZZ_CHECK(!read.error().message.empty());
    if (isSyntaxFailure(read.error())) {
      ORVALE_FUZZ_CHECK(written(record, kCompact) == written(fresh, kCompact));
    }
    return;
  }

  const std::string indented = written(record, kIndented);
  const std::string compact = written(record, kCompact);
  readsBackTheSame<T>(indented, kIndented);
  readsBackTheSame<T>(compact, kCompact);
  // The indented layout is the compact text laid out anew as a raw value.
  ORVALE_FUZZ_CHECK(compact.ends_with('\n') && indented.ends_with('\n'));
  std::string relaid;
  ORVALE_FUZZ_CHECK(json::appendRaw(relaid, json::RawValue(compact.substr(0, compact.size() - 1)), kIndented));
  ORVALE_FUZZ_CHECK(relaid + "\n" == indented);

  // Raw values that view a shared input buffer, and a caller that has run
  // the syntax test itself, give the same record.
  const auto owned = std::make_shared<const std::string>(input);
  T shared;
  ORVALE_FUZZ_CHECK(json::read(*owned, shared, json::ReadOptions{owned, true}).has_value());
  ORVALE_FUZZ_CHECK(written(shared, kCompact) == compact);
}

}  // namespace

int reader(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = asText(data, size);
  const Result<> syntax = json::checkSyntax(input);
  if (!syntax) ORVALE_FUZZ_CHECK(isSyntaxFailure(syntax.error()));
  check<StateDoc>(input, syntax);
  check<OrvaleDoc>(input, syntax);
  check<EveryDoc>(input, syntax);
  check<Demanding>(input, syntax);
  return 0;
}

}  // namespace orvale::fuzz

ORVALE_FUZZ_ENTRY(orvale::fuzz::reader)
