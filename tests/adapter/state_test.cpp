/*
 * Tests how controller() derives one optional flag from another, and how a State is written to
 * JSON and read from it. The first test runs a table of flag values through controller(); the
 * others compare whole output texts and one error message.
 */
#include "state.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvale/json/reader.h"
#include "orvale/json/writer.h"

namespace kestrune {
namespace {

TEST(Controller, FullBecomesTheOppositeOfPullAndNothingElseChanges) {
  using B = std::optional<bool>;
  struct Row {
    B pull, fullBefore, fullAfter;
  };
  // Three states of pull times three of full make nine rows. Without pull, full keeps its value,
  // absent included; with pull true it ends false whatever it was before.
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, true, true},
      {std::nullopt, false, false},
      {true, std::nullopt, false},
      {true, true, false},
      {true, false, false},
      {false, std::nullopt, true},
      {false, true, true},
      {false, false, true},
  };
  const auto text = [](B b) -> std::string { return !b ? "absent" : *b ? "true" : "false"; };
  for (const auto& r : rows) {
    SCOPED_TRACE("pull " + text(r.pull) + ", full before " + text(r.fullBefore));
    State s;
    s.Environment.Scan.Pull = r.pull;
    s.Kestrune.Scan.Full = r.fullBefore;
    EXPECT_EQ(controller(&s), 0);
    EXPECT_EQ(s.Kestrune.Scan.Full, r.fullAfter);
    EXPECT_EQ(s.Environment.Scan.Pull, r.pull);
  }
}

TEST(StateRecord, FreshRecordInBothLayouts) {
  State s;
  EXPECT_EQ(orvale::json::write(s, {true, "", "  "}).value(),
            "{\n  \"environment\": {\n    \"scan\": {}\n  },\n  \"kestrune\": {\n    \"scan\": {}\n  }\n}\n");
  EXPECT_EQ(orvale::json::write(s).value(), "{\"environment\":{\"scan\":{}},\"kestrune\":{\"scan\":{}}}\n");
}

TEST(StateRecord, MismatchNamesTheDeclaredPath) {
  State s;
  // The keys differ in case from the declared names and still match, and the message gives the
  // declared spelling. Both values have a wrong type; the error is about pull, which comes first.
  auto r = orvale::json::read(R"({"Environment":{"SCAN":{"PULL":1}},"kestrune":{"scan":{"full":"x"}}})", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot read number into environment.scan.pull of type optional bool");
}

}  // namespace
}  // namespace kestrune
