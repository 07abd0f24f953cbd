// The scan-mode adapter's document and rule: which parts of the pipeline's
// state document this adapter knows, and how it sets the Kestrune scanner's
// full-scan switch from the environment's pull setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace kestrune {

namespace json = orvale::json;

/// The state document as this adapter sees it. Keys are written in this
/// order; every field is left out when empty, so only "pull", "full" and
/// "adapters" ever disappear.
struct State {
  struct PullScan {
    std::optional<bool> Pull;  ///< the environment says the scan is a pull
    static constexpr auto fields = std::tuple{json::field("pull", &PullScan::Pull, json::omitWhenEmpty)};
  };
  struct EnvironmentSection {
    PullScan Scan;
    static constexpr auto fields = std::tuple{json::field("scan", &EnvironmentSection::Scan, json::omitWhenEmpty)};
  };
  struct FullScan {
    std::optional<bool> Full;  ///< the scanner's full-scan switch
    static constexpr auto fields = std::tuple{json::field("full", &FullScan::Full, json::omitWhenEmpty)};
  };
  struct KestruneSection {
    FullScan Scan;
    static constexpr auto fields = std::tuple{json::field("scan", &KestruneSection::Scan, json::omitWhenEmpty)};
  };

  EnvironmentSection Environment;
  KestruneSection Kestrune;
  std::vector<json::RawValue> Adapters;  ///< kept as written, never interpreted

  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{json::field("environment", &State::Environment, json::omitWhenEmpty),
                                            json::field("kestrune", &State::Kestrune, json::omitWhenEmpty),
                                            json::field("adapters", &State::Adapters, json::omitWhenEmpty)};
};

/// The rule: when the environment says whether the scan is a pull, the full
/// scan is switched to the opposite; otherwise nothing changes. Always 0.
std::int64_t controller(State* state);

/// The adapter's default name, the logger's name unless -name says otherwise.
inline constexpr std::string_view kDefaultName = "Default Kestrune Scan Mode";

}  // namespace kestrune
