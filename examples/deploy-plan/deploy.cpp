#include "deploy.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "orvale/log/exported.h"
#include "orvale/sdk/sdk.h"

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

namespace {

namespace log = orvale::log;

// A refusal of the document: an error finding at `path`.
std::int64_t refuse(std::string path, std::string message) {
  log::Report(log::Severity::error, std::move(path), std::move(message));
  return kInvalid;
}

std::string text(std::int64_t n) { return std::to_string(n); }

}  // namespace

std::int64_t plan(State* state) {
  state->Deploy.reset();
  if (state->Image.Repository.empty()) return refuse("image.repository", "the image needs a repository");
  if (state->Image.Tag.empty()) return refuse("image.tag", "the image needs a tag");
  // "user:token"; a text without the colon is refused, quoted: the log shows
  // it masked, since the member is a secret.
  if (!state->Image.PullSecret.empty() && state->Image.PullSecret.find(':') == std::string::npos) {
    return refuse("image.pull_secret", "not of the form user:token: " + state->Image.PullSecret);
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // The record's limits hold: retries from 0 below kMost, a timeout above 0,
  // weights from 0, a canary percent to 100.
  // Compared with the runtime's clock as it is: no conversion by hand.
  if (state->NotBefore && orvale::sdk::now() < *state->NotBefore) {
    log::Report(log::Severity::warning, "not_before", "the rollout starts no earlier than this time");
    return kNotYet;
  }
  std::int64_t total = 0;
  for (std::size_t i = 0; i < state->Targets.size(); ++i) {
    const State::Target& target = state->Targets[i];
    // Checked before it is added: a sum that wrapped would give negative shares.
    if (target.Weight > kMost - total) {
      return refuse("targets[" + std::to_string(i) + "].weight", "the weights add up to more than " + text(kMost));
    }
    total += target.Weight;
  }
  if (total == 0) {
    log::Report(log::Severity::warning, "targets", "nothing to deploy: no target has a weight");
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
  if (const auto wait = state->Waits.find(state->Rollout); wait != state->Waits.end()) {
    for (std::size_t i = 0; i + 1 < plan.Steps.size(); ++i) plan.Steps[i].Wait = wait->second;
  }
  if (state->Rollout == Strategy::canary) {
    if (!state->Canary) return refuse("canary", "the canary strategy needs a canary section");
    plan.Steps.front().CanaryPercent = state->Canary->Percent;
    plan.Steps.front().Wait = state->Canary->Hold;
  }
  if (orvale::sdk::thisRun().debug) {
    log::defaultLogger().Debugf("planned %v steps for %v", plan.Steps.size(), plan.Image);
  }
  state->Deploy = std::move(plan);
  return 0;
}

}  // namespace deploy
