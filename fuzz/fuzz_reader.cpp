// Fuzzes the JSON reader with the two records the runtime reads: one shaped
// like the adapter's state document, one like the orchestrator's log
// section. A syntax failure must leave the record as it was; a read that
// succeeds must give a record whose written text reads back to the same
// record, in the indented and in the compact layout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"

namespace orvale::fuzz {
namespace {

struct PullScan {
  std::optional<bool> Pull;
  static constexpr auto fields = std::tuple{json::field("pull", &PullScan::Pull, json::omitWhenEmpty)};
};
struct EnvironmentSection {
  PullScan Scan;
  static constexpr auto fields = std::tuple{json::field("scan", &EnvironmentSection::Scan, json::omitWhenEmpty)};
};
struct FullScan {
  std::optional<bool> Full;
  static constexpr auto fields = std::tuple{json::field("full", &FullScan::Full, json::omitWhenEmpty)};
};
struct KestruneSection {
  FullScan Scan;
  static constexpr auto fields = std::tuple{json::field("scan", &KestruneSection::Scan, json::omitWhenEmpty)};
};
struct StateDoc {
  EnvironmentSection Environment;
  KestruneSection Kestrune;
  std::vector<json::RawValue> Adapters;
  static constexpr auto fields = std::tuple{json::field("environment", &StateDoc::Environment, json::omitWhenEmpty),
                                            json::field("kestrune", &StateDoc::Kestrune, json::omitWhenEmpty),
                                            json::field("adapters", &StateDoc::Adapters, json::omitWhenEmpty)};
};

struct LogSection {
  bool Debug = false;
  bool JSONLog = false;
  bool NewLog = false;
  static constexpr auto fields =
      std::tuple{json::field("debug", &LogSection::Debug), json::field("jsonlog", &LogSection::JSONLog),
                 json::field("newlog", &LogSection::NewLog)};
};
struct OrvaleSection {
  LogSection Log;
  static constexpr auto fields = std::tuple{json::field("log", &OrvaleSection::Log)};
};
struct OrvaleDoc {
  OrvaleSection Orvale;
  static constexpr auto fields = std::tuple{json::field("orvale", &OrvaleDoc::Orvale)};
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
  ORVALE_FUZZ_CHECK(written(again, options) == text);
}

template <json::Record T>
void check(std::string_view input, const Result<>& syntax) {
  const T fresh;
  T record;
  const Result<> read = json::read(input, record);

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
  // The indented layout is the compact text laid out anew.
  ORVALE_FUZZ_CHECK(compact.ends_with('\n') && indented.ends_with('\n'));
  std::string_view body = compact;
  body.remove_suffix(1);
  ORVALE_FUZZ_CHECK(json::indent(body, "", "  ") + "\n" == indented);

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
  return 0;
}

}  // namespace orvale::fuzz

ORVALE_FUZZ_ENTRY(orvale::fuzz::reader)
