// The release gate's document and rule: the pipeline's release stage may
// proceed only once the test stage has recorded that the tests passed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "orvale/json/fields.h"

namespace gate {

namespace json = orvale::json;

/// The state document as this adapter sees it: "tests" then "release", in
/// that order. Every other key of the file is dropped when it is rewritten.
struct State {
  struct TestsSection {
    std::optional<bool> Passed;  ///< the test stage's verdict; absent until it has run
    static constexpr auto fields = std::tuple{json::field("passed", &TestsSection::Passed, json::omitWhenEmpty)};
  };

  TestsSection Tests;
  bool Release = false;  ///< may the release stage proceed

  /// Named in the reader's failure texts ("... into the document of type State").
  static constexpr std::string_view name = "State";
  static constexpr auto fields =
      std::tuple{json::field("tests", &State::Tests), json::field("release", &State::Release)};
};

/// The exit code that holds the pipeline: the tests failed or have not run.
/// It is not 1, which the runtime gives to its own failures.
inline constexpr std::int64_t kHeld = 3;

/// The rule: "release" becomes true exactly when "tests.passed" is true.
/// Gives 0 when the release may proceed, otherwise kHeld.
std::int64_t decide(State* state);

/// The adapter's default name, the logger's name unless -name says otherwise.
inline constexpr std::string_view kDefaultName = "Release Gate";

}  // namespace gate
