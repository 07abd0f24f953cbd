// Declared patterns matched by a linear-time engine: the time a match takes
// grows with the text, never beyond, whatever the pattern and the text.
// Programs whose records declare no pattern never link this file.
#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/json/detail/limits.h"
#include "orvale/json/fields.h"

namespace orvale::json {

void patternOutsideTheAcceptedSyntax() {}

Result<> checkPattern(std::string_view text) {
  const detail::PatternFault fault = detail::patternFault(text);
  if (fault.ok()) return {};
  std::string message = "the pattern ";
  message += text;
  message += " leaves the accepted syntax at byte ";
  message += std::to_string(fault.at);
  message += ": ";
  message += fault.reason;
  return fail(std::move(message));
}

namespace detail {

namespace {

struct Compiled {
  std::string text;
  std::unique_ptr<re2::RE2> engine;
};

/// Each pattern compiled once, on its first match; patterns are few (those
/// the program's records declare).
const re2::RE2& compiled(std::string_view pattern) {
  static std::mutex guard;
  static std::vector<Compiled> all;
  const std::lock_guard lock(guard);
  for (const Compiled& one : all) {
    if (one.text == pattern) return *one.engine;
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_case_sensitive(true);
  Compiled& added = all.emplace_back();
  added.text = std::string(pattern);
  added.engine = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  return *added.engine;
}

}  // namespace

Result<bool> patternMatches(std::string_view pattern, std::string_view text) {
  if (Result<> accepted = checkPattern(pattern); !accepted) return std::unexpected(std::move(accepted.error()));
  const re2::RE2& engine = compiled(pattern);
  if (!engine.ok()) return fail("the pattern " + std::string(pattern) + " does not compile: " + engine.error());
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), engine);
}

}  // namespace detail
}  // namespace orvale::json
