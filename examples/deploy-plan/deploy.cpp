#include "deploy.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <utility>

#include "orvale/log/exported.h"

namespace deploy {

std::optional<Duration> parseDuration(std::string_view text) {
  constexpr std::string_view kUnits = "hms";
  constexpr std::int64_t kSeconds[] = {3600, 60, 1};
  Duration d;
  std::size_t nextUnit = 0;  // units come in the order h, m, s, each once
  const char* p = text.data();
  const char* end = text.data() + text.size();
  if (p == end) return std::nullopt;
  while (p != end) {
    std::int64_t count = 0;
    auto [after, ec] = std::from_chars(p, end, count);
    if (ec != std::errc() || after == end || count < 0) return std::nullopt;
    const std::size_t unit = kUnits.find(*after, nextUnit);
    if (unit == std::string_view::npos) return std::nullopt;
    if (count > (std::numeric_limits<std::int64_t>::max() - d.seconds) / kSeconds[unit]) return std::nullopt;
    d.seconds += count * kSeconds[unit];
    nextUnit = unit + 1;
    p = after + 1;
  }
  return d;
}

std::string formatDuration(Duration d) {
  if (d.seconds <= 0) return "0s";
  std::string out;
  std::int64_t rest = d.seconds;
  const std::pair<std::int64_t, char> units[] = {{3600, 'h'}, {60, 'm'}, {1, 's'}};
  for (const auto& [seconds, letter] : units) {
    if (rest >= seconds) {
      out += std::to_string(rest / seconds);
      out += letter;
      rest %= seconds;
    }
  }
  return out;
}

std::int64_t plan(State* state) {
  const auto& logger = orvale::log::defaultLogger();
  state->Deploy.reset();
  if (state->Image.Repository.empty() || state->Image.Tag.empty()) {
    logger.Error("the image needs a repository and a tag");
    return kInvalid;
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  if (state->Retries < 0) {
    logger.Errorf("retries cannot be negative: %v", state->Retries);
    return kInvalid;
  }
  // Attempts are retries + 1: that count must fit too.
  if (state->Retries == kMost) {
    logger.Errorf("retries must be below %v: %v", kMost, state->Retries);
    return kInvalid;
  }
  if (!(state->TimeoutSeconds > 0)) {
    logger.Errorf("timeout_seconds must be above 0: %v", state->TimeoutSeconds);
    return kInvalid;
  }
  std::int64_t total = 0;
  for (const State::Target& target : state->Targets) {
    if (target.Weight < 0) {
      logger.Errorf("target %q has a negative weight: %v", target.Name, target.Weight);
      return kInvalid;
    }
    // Checked before it is added: a sum that wrapped would give negative shares.
    if (target.Weight > kMost - total) {
      logger.Errorf("the weights add up to more than %v at target %q", kMost, target.Name);
      return kInvalid;
    }
    total += target.Weight;
  }
  if (total == 0) {
    logger.Warn("nothing to deploy: no target has a weight");
    return kNothingToDeploy;
  }

  State::Plan plan;
  plan.Image = state->Image.Repository + ":" + state->Image.Tag;
  plan.Labels = state->Labels;
  for (const State::Target& target : state->Targets) {
    if (target.Weight == 0) continue;
    State::Step step;
    step.TargetName = target.Name;
    step.Share = static_cast<double>(target.Weight) / static_cast<double>(total);
    step.Attempts = state->Retries + 1;
    step.TimeoutSeconds = state->TimeoutSeconds;
    plan.Steps.push_back(std::move(step));
  }
  if (state->Rollout == Strategy::canary) {
    if (!state->Canary) {
      logger.Error("the canary strategy needs a canary section");
      return kInvalid;
    }
    if (state->Canary->Percent > 100) {
      logger.Errorf("canary.percent must be 100 at most: %v", state->Canary->Percent);
      return kCanaryAbove100;
    }
    plan.Steps.front().CanaryPercent = state->Canary->Percent;
    plan.Steps.front().Wait = state->Canary->Hold;
  }
  logger.Debugf("planned %v steps for %v", plan.Steps.size(), plan.Image);
  state->Deploy = std::move(plan);
  return 0;
}

}  // namespace deploy
