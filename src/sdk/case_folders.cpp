// Case folders run in memory: the arguments a case gives, its run with a
// fixed clock, the comparison with its expectation files and the unified
// diff, as the program's case runner (OrvaleRunAdapterCase.cmake) makes them.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "orvale/cliopt/option_set.h"
#include "orvale/json/reader.h"
#include "orvale/json/secret.h"
#include "orvale/output.h"
#include "orvale/sdk/adapter.h"
#include "orvale/sdk/testing.h"

namespace orvale::sdk {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives nullopt and an empty one an empty string; callers treat the
// two differently. Binary mode keeps line ends as they are for the comparison.
std::optional<std::string> readMaybe(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string stripped(std::string text) {
  const auto space = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t lead = 0;
  while (lead < text.size() && space(static_cast<unsigned char>(text[lead]))) ++lead;
  return text.substr(lead);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty: it would match everywhere and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The lines of a text; the last one, when it has no line feed, marked.
struct Line {
  // A view into the text given to linesOf, which has to outlive the lines.
  std::string_view text;
  // Part of the comparison: the same words with and without a final line feed count as different
  // lines.
  bool noNewline = false;
  friend bool operator==(const Line&, const Line&) = default;
};

// The text a, line feed, b gives a, then b marked as having no line feed; with a line feed at its
// end no extra empty line follows, and empty text gives no lines.
std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({text, true});
      break;
    }
    lines.push_back({text.substr(0, nl), false});
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A hunk's range: the first line and the count, the count left out when it
// is 1, the line before when it is 0.
std::string range(std::size_t first, std::size_t count) {
  // first counts from 0, so it is already the 1-based number of the line before. For first 4, the
  // counts 0, 1 and 3 give "4,0", "5" and "5,3".
  if (count == 0) return std::to_string(first) + ",0";
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(first + 1) + "," + std::to_string(count);
}

void appendLines(std::string& out, const std::vector<Line>& lines, std::size_t first, std::size_t end, char sign) {
  for (std::size_t i = first; i < end; ++i) {
    out += sign;
    out += lines[i].text;
    out += '\n';
    if (lines[i].noNewline) out += "\\ No newline at end of file\n";
  }
}

// The fixed instant of every in-memory case and its two renderings in UTC.
constexpr log::Instant kCaseTime{1709647629, 0};
// What the log prints for kCaseTime. Both stamps must change with that instant or with the
// formatters' layouts, or the replacement in runCaseFolder finds nothing.
constexpr std::string_view kConsoleStamp = "2024-03-05 14:07:09.0000 UTC";
constexpr std::string_view kJsonStamp = "2024-03-05T14:07:09Z";

}  // namespace

// Makes one hunk: lines equal at the start and at the end are set aside, and what lies between is
// shown as removed, then added. Lines a b c d against a x c d give before 1 and after 2, so b is
// removed, x is added, and the header reads -1,4 +1,4.
std::string unifiedDiff(std::string_view expectedLabel, std::string_view actualLabel, std::string_view expected,
                        std::string_view actual) {
  const std::vector<Line> old = linesOf(expected);
  const std::vector<Line> now = linesOf(actual);
  std::size_t before = 0;
  while (before < old.size() && before < now.size() && old[before] == now[before]) ++before;
  std::size_t after = 0;
  // Bounded by what the common start left over, so no line is counted twice. For lines a a against
  // a single a, before is 1 and nothing is left in the new text, so after stays 0.
  while (after < old.size() - before && after < now.size() - before &&
         old[old.size() - 1 - after] == now[now.size() - 1 - after]) {
    ++after;
  }
  constexpr std::size_t kContext = 3;
  // The sizes are unsigned, so the subtraction is made only when it cannot wrap below 0.
  const std::size_t first = before > kContext ? before - kContext : 0;
  const std::size_t oldChangedEnd = old.size() - after;
  const std::size_t nowChangedEnd = now.size() - after;
  const std::size_t oldEnd = std::min(oldChangedEnd + kContext, old.size());
  const std::size_t nowEnd = std::min(nowChangedEnd + kContext, now.size());
  std::string out = "--- expected ";
  out += expectedLabel;
  out += "\n+++ actual ";
  out += actualLabel;
  out += "\n@@ -" + range(first, oldEnd - first) + " +" + range(first, nowEnd - first) + " @@\n";
  appendLines(out, old, first, before, ' ');
  appendLines(out, old, before, oldChangedEnd, '-');
  appendLines(out, now, before, nowChangedEnd, '+');
  appendLines(out, old, oldChangedEnd, oldEnd, ' ');
  return out;
}

// Either needsProgram is set and gives the reason the case cannot run in memory, or settings holds
// the parsed options.
CaseArguments caseArguments(std::string_view args) {
  std::vector<std::string> list;
  for (const Line& line : linesOf(args)) list.emplace_back(line.text);
  CaseArguments out;
  if (list.empty() || list.back() != "state.json") {
    out.needsProgram = "the state file is not the last argument";
    return out;
  }
  // The program's own options, bound and parsed as the program does: every
  // argument after its name, the state file's too, whose name may be an
  // option's value. A name no argument gives stays the unset marker, which
  // no argument can spell, so that the adapter's default name applies.
  const std::string unset(1, '\0');
  // Catches what the option parser prints; its first line becomes part of the reason when parsing
  // fails.
  std::string messages;
  StringOutput output(messages);
  cliopt::OptionSet options("case", output);
  RunOptions run;
  if (Result<> bound = bindRunOptions(options, run, unset); !bound) {
    out.needsProgram = bound.error().message;
    return out;
  }
  switch (options.parse(list)) {
    case cliopt::OptionSet::Outcome::done:
      break;
    case cliopt::OptionSet::Outcome::help:
      out.needsProgram = "the command line decides: it asks for help";
      return out;
    case cliopt::OptionSet::Outcome::failed:
      out.needsProgram = "the command line decides: " + messages.substr(0, messages.find('\n'));
      return out;
  }
  out.settings.form = run.form();
  out.settings.debug = run.debug;
  // Kept beside the form, because form() is bare when json-log is given without new-log and the
  // flag would be lost.
  out.settings.jsonLog = run.jsonLog;
  out.settings.stage = run.stage;
  if (run.name != unset) out.settings.name = run.name;
  return out;
}

std::vector<std::string> caseFolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a folder that cannot be opened yields no names instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes it repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs one case and compares exit code, output and final state with the files in its folder.
// Without strict, an absent expectation file is not checked; with strict, it stands for exit code
// 0, empty output or an unchanged state.
CaseOutcome runCaseFolder(const std::string& folder, const CaseRun& run, bool strict, const SecretsOf& secretsOf) {
  const fs::path dir(folder);
  CaseOutcome outcome;
  const std::optional<std::string> before = readMaybe(dir / "state.json");
  const CaseArguments args = caseArguments(readMaybe(dir / "args").value_or(""));
  const std::optional<std::string> err = readMaybe(dir / "stderr");
  if (fs::exists(dir / "user")) {
    outcome.skipped = "needs the program: it runs as another user";
  } else if (fs::exists(dir / "mode")) {
    outcome.skipped = "needs the program: it gives the state file a mode";
  } else if (fs::exists(dir / "env")) {
    outcome.skipped = "needs the program: it sets environment entries";
  } else if (!before) {
    outcome.skipped = "needs the program: it has no state file";
  } else if (err && !err->empty()) {
    outcome.skipped = "needs the program: it expects standard error";
  } else if (!args.needsProgram.empty()) {
    outcome.skipped = "needs the program: " + args.needsProgram;
  }
  // Past this point before holds a value, which the uses of *before below rely on.
  if (outcome.skipped) return outcome;

  LogSettings settings = args.settings;
  settings.time = kCaseTime;
  const InMemoryRun result = run(*before, settings);
  const bool update = [] {
    const char* value = std::getenv("ORVALE_UPDATE_CASES");
    return value != nullptr && std::string_view(value) == "1";
  }();
  bool unwritten = false;
  const auto changed = [&](const char* file, const std::string& text) {
    if (!update) return;
    if (writeWhole(dir / file, text)) {
      outcome.updated.emplace_back(file);
    } else {
      unwritten = true;
    }
  };

  // The secrets of every state text the report may show.
  const std::optional<std::string> after = readMaybe(dir / "state.after.json");
  json::Secrets secrets;
  if (secretsOf) {
    // The input, the expected and the actual state may hold different secrets, and a diff can show
    // any of them, so they are collected before the first diff.
    for (const std::string* text : {&*before, after ? &*after : nullptr, &result.state}) {
      if (text == nullptr) continue;
      const json::Secrets found = secretsOf(*text);
      for (const std::string& value : found.values()) secrets.add(value);
    }
  }
  const auto diff = [&](std::string_view expectedLabel, std::string_view actualLabel, const std::string& expected,
                        const std::string& actual, bool json) {
    std::string shownExpected = expected;
    std::string shownActual = actual;
    if (json) {
      shownExpected = json::maskStrings(expected, secrets);
      shownActual = json::maskStrings(actual, secrets);
    } else {
      secrets.mask(shownExpected);
      secrets.mask(shownActual);
    }
    // The raw texts differ, or diff would not have been called; if they are equal once masked, the
    // difference lies in the secrets, and the message says so without showing them.
    if (shownExpected == shownActual) {
      return "expected " + std::string(expectedLabel) + " and actual " + std::string(actualLabel) +
             " differ only in secret values\n";
    }
    return unifiedDiff(expectedLabel, actualLabel, shownExpected, shownActual);
  };

  // The exit code the program's parent would see: its low eight bits.
  const std::string exitCode = std::to_string(result.exitCode & 0xff);
  const std::optional<std::string> wantExit = readMaybe(dir / "exit");
  if (wantExit || strict) {
    const std::string want = wantExit ? stripped(*wantExit) : "0";
    if (want != exitCode) {
      outcome.report += "exit code: expected " + want + ", actual " + exitCode + "\n";
      changed("exit", exitCode + "\n");
    }
  }

  // Only the actual output is rewritten, so the expected file has to contain the placeholder
  // itself, as an updated one does.
  const std::string out = replaceAll(replaceAll(result.log, kConsoleStamp, "<TIME>"), kJsonStamp, "<TIME>");
  const std::optional<std::string> wantOut = readMaybe(dir / "stdout");
  if ((wantOut || strict) && wantOut.value_or("") != out) {
    outcome.report += diff("stdout", "stdout", wantOut.value_or(""), out, false);
    changed("stdout", out);
  }

  if ((after || strict) && after.value_or(*before) != result.state) {
    outcome.report +=
        diff(after ? "state.after.json" : "state.json", "state.json", after.value_or(*before), result.state, true);
    // The case's input, state.json, is left alone even when it served as the expectation.
    changed("state.after.json", result.state);
  }
  // Updated files settle the differences, so the case then passes; one failed write keeps the
  // whole report.
  if (update && !unwritten) outcome.report.clear();
  return outcome;
}

}  // namespace orvale::sdk
