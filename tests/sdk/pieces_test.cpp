// A large state file is loaded and saved in pieces, its large values left
// in the file until they are written or read: every outcome is the one the
// whole-text load and save give. Tests make "large" a few hundred bytes.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/log/exported.h"
#include "orvale/sdk/sdk.h"
#include "store_internal.h"
#include "support/args_saver.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace orvale::sdk {
namespace {

using orvale::testing::readFile;
using orvale::testing::TempDir;
using orvale::testing::writeFile;

struct Inner {
  std::vector<std::int64_t> n;
  static constexpr auto fields = std::tuple{json::field("n", &Inner::n)};
};

struct Whole {
  std::vector<Inner> list;
  json::RawValue kept;
  std::vector<json::RawValue> items;
  std::map<std::string, std::int64_t> counted;
  std::vector<std::string> hidden;
  Inner nested;
  json::UndeclaredMembers rest;
  static constexpr auto keepUndeclared = &Whole::rest;
  static constexpr auto fields =
      std::tuple{json::field("list", &Whole::list, json::omitWhenEmpty),
                 json::field("kept", &Whole::kept, json::omitWhenEmpty),
                 json::field("items", &Whole::items, json::omitWhenEmpty),
                 json::field("counted", &Whole::counted, json::omitWhenEmpty, {}, {.maxProperties = 60}),
                 json::field("hidden", &Whole::hidden, json::secret | json::omitWhenEmpty),
                 json::field("nested", &Whole::nested)};
};

// What a load and a save of one file gave: each failure's text, the saved
// bytes, the texts a failure would hide, and where values stand.
struct Outcome {
  std::string load;
  std::string again;
  std::string save;
  std::string saved;
  std::string places;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "load [" << o.load << "] again [" << o.again << "] save [" << o.save << "] places [" << o.places << "] saved "
       << o.saved.size() << " bytes";
}

class PiecesTest : public ::testing::Test {
 protected:
  void SetUp() override { sys::setArgs({"adapter", path_}); }
  void TearDown() override { (void)setPiecesSizes(saved_); }

  // Loads `text` twice and saves it: in pieces with holes from `holes`
  // bytes, walked through a window of `window`, or whole.
  // With `linked`, the file has a second name, and the save writes it in
  // place.
  Outcome run(const std::string& text, bool inPieces, std::size_t holes = 5000, std::size_t window = 1 << 20,
              bool linked = false) {
    (void)setPiecesSizes({inPieces ? 1 : std::numeric_limits<std::size_t>::max(), holes, window});
    std::filesystem::remove(dir_.file("link.json"));
    writeFile(path_, text);
    if (linked) std::filesystem::create_hard_link(path_, dir_.file("link.json"));
    Outcome o;
    Whole first;
    const auto loaded = Load(&first);
    if (!loaded) o.load = loaded.error().message;
    // What a failed load leaves in the record is the whole read's too.
    o.load += " [" + std::to_string(first.rest.size()) + " kept, " + std::to_string(first.counted.size()) + " counted]";
    Whole doc;
    if (auto r = Load(&doc); !r) o.again = r.error().message;
    const log::PlaceFinder finder = log::setPlaceFinder(nullptr);
    for (const char* at : {"", "list[1].n[2]", "kept[3]", "kept[2].s", "items[7].n[1]", "nested.n[1]", "rest"}) {
      const log::Place place = finder ? finder(at) : log::Place{};
      o.places += std::to_string(place.line) + ":" + std::to_string(place.column) + " ";
    }
    if (loaded && o.again.empty()) {
      if (auto r = Save(&doc); !r) o.save = r.error().message;
      o.saved = readFile(path_).value_or("");
    }
    return o;
  }

  TempDir dir_;
  std::string path_ = dir_.file("state.json");

 private:
  orvale::testing::ArgsSaver args_;
  PiecesSizes saved_ = setPiecesSizes({});
};

std::string numbers(int count, int from = 0) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(from + i);
  return out + "]";
}

std::string objects(int count) {
  std::string out = "[\n";
  for (int i = 0; i < count; ++i) {
    out += (i ? ",\n" : "") + std::string(R"(  {"s": "a<b \u00e9 é)") + std::to_string(i) + R"(", "n": )" +
           numbers(3, i) + "}";
  }
  return out + "\n]";
}

TEST_F(PiecesTest, EveryOutcomeIsTheWholeReadsOne) {
  std::string counted = "{";
  for (int i = 0; i < 50; ++i)
    counted +=
        (i ? ", " : "") + std::string("\"") + std::string(100, 'k') + std::to_string(i) + "\": " + std::to_string(i);
  counted += "}";
  std::string tooMany = counted.substr(0, counted.size() - 1);
  for (int i = 50; i < 70; ++i) tooMany += ", \"k" + std::to_string(i) + "\": 1";
  tooMany += "}";
  const std::string list = R"([{"n": )" + numbers(1500) + R"(}, {"n": )" + numbers(1600, 5) + "}]";
  const std::string hidden = R"(["s3cr3t-one", "s3cr3t-two", ")" + std::string(6000, 'x') + R"("])";
  const std::string nested = R"({"n": )" + numbers(1500) + "}";
  const std::string cases[] = {
      // Declared values read from the file, raw values kept there, an
      // undeclared member kept, each large.
      "{\n  \"list\": " + list + ",\n  \"kept\": " + objects(120) + ",\n  \"counted\": " + counted +
          ",\n  \"hidden\": " + hidden + ",\n  \"nested\": " + nested + ",\n  \"rest\": " + objects(200) +
          ",\n  \"items\": " + objects(150) + "\n}\n",
      // A repeated key: the last value is the one read.
      R"({"kept": )" + objects(100) + R"(, "kept": )" + objects(110) + R"(, "nested": {"n": [1]}})",
      // Failures inside large values: the text of the whole read.
      R"({"list": [{"n": )" + numbers(1500) + R"(}, {"n": [1, "two"]}], "nested": {"n": []}})",
      R"({"other": 1, "counted": )" + tooMany + R"(, "nested": {"n": []}})",
      R"({"hidden": )" + hidden + R"(, "nested": {"n": "s3cr3t-one"}})",
      R"({"kept": )" + objects(100) + R"(, "nested": {"n": []}} x)",
      R"({"kept": )" + objects(100) + R"(, "nested": {"n": [)",
      // Deep nesting inside a kept list, beyond the depths the index notes.
      R"({"items": [)" + std::string(300, '[') + R"("x")" + std::string(300, ']') + ", " + objects(120).substr(1) +
          R"(, "nested": {"n": [1]}})",
      // The document itself large and nothing below it.
      R"({"nested": {"n": [1]}, "rest": 1, "more": ")" + std::string(9000, 'y') + R"("})",
  };
  // The large raw values of the first stay in the file.
  (void)setPiecesSizes({1, 5000, 300});
  writeFile(path_, cases[0]);
  Whole doc;
  ASSERT_TRUE(Load(&doc));
  EXPECT_TRUE(doc.kept.inFile());
  ASSERT_EQ(doc.rest.size(), 1u);
  EXPECT_TRUE(doc.rest[0].second.inFile());
  EXPECT_EQ(doc.list.size(), 2u);
  ASSERT_EQ(doc.items.size(), 150u);
  EXPECT_TRUE(doc.items[7].inFile());
  EXPECT_EQ(doc.items[7].text(), R"({"s": "a<b \u00e9 é7", "n": [7, 8, 9]})");
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    const Outcome whole = run(text, false);
    // Windows larger than every hole, smaller than its values, of one byte.
    for (const auto& [holes, window] :
         {std::pair<std::size_t, std::size_t>{5000, 1 << 20}, {40, 300}, {40, 1}, {std::size_t{1} << 20, 1 << 20}}) {
      SCOPED_TRACE(std::to_string(holes) + " " + std::to_string(window));
      EXPECT_EQ(run(text, true, holes, window), whole);
    }
    // Written in place.
    EXPECT_EQ(run(text, true, 5000, 300, true), whole);
    if (!whole.saved.empty()) {
      EXPECT_TRUE(readFile(dir_.file("link.json")) == whole.saved);
    }
  }
}

// A kept value the file no longer holds when the save reads it: the save
// fails and the file stays as the other program left it.
TEST_F(PiecesTest, AKeptValueChangedInTheFileFailsTheSave) {
  (void)setPiecesSizes({1, 5000, 300});
  // Three blocks of the piece reader and more: the change falls in one the
  // load did not read again.
  const std::string text = R"({"kept": )" + objects(4000) + R"(, "nested": {"n": [1]}})";
  ASSERT_GT(text.size(), 3 * sys::PieceFile::kBlock);
  writeFile(path_, text);
  Whole doc;
  ASSERT_TRUE(Load(&doc));
  std::string changed = text;
  changed[text.find("a<b", sys::PieceFile::kBlock + 100) + 1] = '>';
  {
    // The same file, written over as an editor in place would.
    FILE* f = std::fopen(path_.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(changed.data(), 1, changed.size(), f), changed.size());
    std::fclose(f);
  }
  auto saved = Save(&doc);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "read " + path_ + ": the file was changed by another program since it was read");
  EXPECT_EQ(readFile(path_).value_or(""), changed);
}

// The second load proves the file unchanged while it decodes: a file
// written between the loads, outside the values left in it or inside one,
// is read afresh, and the record holds what the changed file holds, its
// undeclared members once.
TEST_F(PiecesTest, AFileChangedBetweenTheTwoLoadsIsReadAfresh) {
  const std::string text = R"({"x1": 1, "items": )" + objects(120) + R"(, "nested": {"n": [1]}, "x2": 2})" + "\n";
  struct Change {
    const char* where;
    std::string from;
    std::string to;
  };
  for (const auto& [where, from, to] : {Change{"outside", R"("n": [1])", R"("n": [7])"},
                                        Change{"inside a kept list", R"(a<b \u00e9 é12")", R"(a>b \u00e9 é12")"}}) {
    SCOPED_TRACE(where);
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    const Outcome expected = run(changed, false);
    ASSERT_EQ(expected.save, "");
    (void)setPiecesSizes({1, 40, 1 << 20});
    writeFile(path_, text);
    // Loaded twice: the second load is the one read in pieces whatever was
    // read before, and the third reuses it.
    Whole first;
    Whole second;
    ASSERT_TRUE(Load(&first));
    ASSERT_TRUE(Load(&second));
    ASSERT_TRUE(second.items.at(0).inFile());
    writeFile(path_, changed);  // the same file, the same length
    Whole doc;
    ASSERT_TRUE(Load(&doc));
    EXPECT_EQ(doc.rest.size(), 2u);
    ASSERT_TRUE(Save(&doc));
    EXPECT_EQ(readFile(path_).value_or(""), expected.saved);
  }
}

}  // namespace
}  // namespace orvale::sdk
