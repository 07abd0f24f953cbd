// The deploy planner's document and rule: from the image to ship, the retry
// count, the timeout, the weighted targets, an optional canary section and the
// labels, it writes the plan of the rollout, one step per target.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/fields.h"

namespace deploy {

namespace json = orvale::json;

/// How the rollout goes: target after target, or the first target's canary
/// share first ("strategy": "rolling" or "canary").
enum class Strategy { rolling, canary };

/// A length of time, kept in documents as a text of hours, minutes and
/// seconds: "1h", "1m30s", "45s", "0s".
struct Duration {
  std::int64_t seconds = 0;  ///< never negative in a document
  friend bool operator==(const Duration&, const Duration&) = default;
};

/// The duration's text ("1m30s"), or nothing when `text` is not one: one or
/// more of a whole number followed by h, m or s, in that order, each unit at
/// most once.
std::optional<Duration> parseDuration(std::string_view text);
/// The shortest text of `d` (at least 0 seconds): "1h1m", 90 seconds as
/// "1m30s", zero as "0s".
std::string formatDuration(Duration d);

}  // namespace deploy

/// The strategy's texts in documents: another text fails the load as "cannot
/// read string blue-green into strategy of type strategy (one of rolling,
/// canary)".
template <>
struct orvale::json::Choices<deploy::Strategy> {
  static constexpr std::string_view typeName = "strategy";
  static constexpr std::array values{std::pair{std::string_view("rolling"), deploy::Strategy::rolling},
                                     std::pair{std::string_view("canary"), deploy::Strategy::canary}};
};

/// Durations in documents: read from a text such as "1m30s" (null changes
/// nothing; another text fails as "cannot read string 5x into canary.hold of
/// type duration"), written the same way (a negative one fails the write),
/// empty when zero. Its schema: the texts parseDuration takes, short of the
/// sums beyond the int64 range of seconds.
template <>
struct orvale::json::Codec<deploy::Duration> {
  static constexpr std::string_view typeName = "duration";
  static constexpr std::string_view schema =
      R"({"type":"string","pattern":"^(?=.)((-0+|[0-9]+)h)?((-0+|[0-9]+)m)?((-0+|[0-9]+)s)?$"})";
  static void read(ValueReader& in, deploy::Duration& value) {
    if (!in.at(Kind::string)) return;
    const std::string text = in.text();
    if (std::optional<deploy::Duration> parsed = deploy::parseDuration(text)) {
      value = *parsed;
    } else {
      in.refuse(Kind::string, text);
    }
  }
  static void write(ValueWriter& out, const deploy::Duration& value) {
    if (value.seconds < 0) return out.fail("a duration cannot be negative");
    out.text(deploy::formatDuration(value));
  }
  static bool empty(const deploy::Duration& value) { return value.seconds == 0; }
};

namespace deploy {

/// The state document as the planner sees it, keys in this order. Every other
/// key of the file is dropped when it is rewritten. A document without the
/// image's repository and tag, the timeout, or a target's name and weight
/// fails to load ("missing required member targets[1].weight of type
/// int64"); its JSON Schema is installed as deploy-plan.schema.json.
struct State {
  struct ImageSection {
    std::string Repository;
    std::string Tag;
    std::string PullSecret;  ///< the registry credential, "user:token"; masked in every log line
    static constexpr auto fields =
        std::tuple{json::field("repository", &ImageSection::Repository, json::required),
                   json::field("tag", &ImageSection::Tag, json::required),
                   json::field("pull_secret", &ImageSection::PullSecret, json::secret | json::omitWhenEmpty,
                               "the registry credential, user:token")};
  };
  struct Target {
    std::string Name;
    std::int64_t Weight = 0;  ///< its share of the traffic against the others'; 0 leaves it out
    static constexpr std::string_view name = "Target";
    static constexpr auto fields =
        std::tuple{json::field("name", &Target::Name, json::required, "a DNS label: eu-west-1",
                               {.pattern = "^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$"}),
                   json::field("weight", &Target::Weight, json::required, "its share of the traffic; 0 leaves it out",
                               {.minimum = 0})};
  };
  struct CanarySection {
    std::uint32_t Percent = 0;  ///< the share of the first target's traffic that goes first
    Duration Hold;              ///< how long the canary runs before the rest
    static constexpr auto fields =
        std::tuple{json::field("percent", &CanarySection::Percent, json::none,
                               "the first target's share that goes first", {.minimum = 0, .maximum = 100}),
                   json::field("hold", &CanarySection::Hold, json::none, "how long the canary runs: 1h, 5m, 1m30s")};
  };
  struct Step {
    std::string TargetName;
    double Share = 0;  ///< the target's weight over the sum of weights
    std::int64_t Attempts = 0;
    double TimeoutSeconds = 0;
    std::optional<std::uint32_t> CanaryPercent;
    Duration Wait;  ///< before the next step
    static constexpr auto fields = std::tuple{
        json::field("target", &Step::TargetName),
        json::field("share", &Step::Share),
        json::field("attempts", &Step::Attempts),
        json::field("timeout_seconds", &Step::TimeoutSeconds),
        json::field("canary_percent", &Step::CanaryPercent, json::omitWhenEmpty),
        json::field("wait", &Step::Wait, json::omitWhenEmpty),
    };
  };
  struct Plan {
    std::string Image;  ///< "repository:tag"
    std::vector<Step> Steps;
    std::map<std::string, std::string> Labels;
    static constexpr auto fields = std::tuple{json::field("image", &Plan::Image), json::field("steps", &Plan::Steps),
                                              json::field("labels", &Plan::Labels, json::omitWhenEmpty)};
  };

  ImageSection Image;
  std::int64_t Retries = 0;
  double TimeoutSeconds = 0;
  std::vector<Target> Targets;
  Strategy Rollout = Strategy::rolling;
  std::optional<CanarySection> Canary;  ///< the canary strategy's share and hold
  std::map<Strategy, Duration> Waits;   ///< the wait after each step but the last, by strategy
  std::map<std::string, std::string> Labels;
  std::optional<std::chrono::sys_seconds> NotBefore;  ///< the rollout starts no earlier
  std::optional<Plan> Deploy;                         ///< written by the rule; absent when there is nothing to deploy

  static constexpr std::string_view name = "State";
  // A failed load logs every failure of the document, each at its place.
  static constexpr bool logEveryLoadFailure = true;
  static constexpr auto fields = std::tuple{
      json::field("image", &State::Image, json::required),
      // Attempts are retries + 1: that count must fit too.
      json::field("retries", &State::Retries, json::none, "attempts after the first, per target",
                  {.minimum = 0, .exclusiveMaximum = std::numeric_limits<std::int64_t>::max()}),
      json::field("timeout_seconds", &State::TimeoutSeconds, json::required, "per attempt, above 0",
                  {.exclusiveMinimum = 0}),
      // Left out when empty: an empty list is past its limit.
      json::field("targets", &State::Targets, json::omitWhenEmpty, {}, {.minItems = 1}),
      json::field("strategy", &State::Rollout, json::omitWhenEmpty, "rolling (the default) or canary"),
      json::field("canary", &State::Canary, json::omitWhenEmpty),
      json::field("waits", &State::Waits, json::omitWhenEmpty,
                  "the wait after each step but the last, by strategy: {\"rolling\": \"30s\"}"),
      json::field("labels", &State::Labels, json::omitWhenEmpty),
      json::field("not_before", &State::NotBefore, json::omitWhenEmpty,
                  "the rollout starts no earlier: 2027-03-01T12:00:00Z, with any offset"),
      json::field("deploy", &State::Deploy, json::omitWhenEmpty),
  };
};

/// Exit codes of the rule besides 0 (planned). Not 1, which the runtime
/// gives to its own failures: a document past a declared limit (a negative
/// weight, a canary percent above 100, a timeout of 0, no target, a target
/// name that is no DNS label) fails the load.
inline constexpr std::int64_t kNothingToDeploy = 3;  ///< no target has a weight above 0
inline constexpr std::int64_t kInvalid = 4;          ///< the document asks for something impossible
inline constexpr std::int64_t kNotYet = 5;           ///< the time in not_before is still to come

/// The rule: one step per target of weight above 0, in document order, each
/// with its share, retries + 1 attempts and the timeout, and each but the
/// last waiting the strategy's entry of `waits` when it has one; with the
/// canary strategy the first step carries the canary section's percent and
/// waits its hold (no section: invalid). Before the time in `not_before`
/// (by sdk::now()) it plans nothing: kNotYet. Reports why it plans nothing as a
/// finding at the member's path ("targets[1].weight: the weights add up to
/// more than 9223372036854775807"), and the plan's size at debug level when
/// debug entries are shown.
std::int64_t plan(State* state);

/// The adapter's default name, the logger's name unless -name says otherwise.
inline constexpr std::string_view kDefaultName = "Deploy Planner";

}  // namespace deploy
