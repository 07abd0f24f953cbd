// The test kit's in-memory run against the program's recorded behaviour: each
// case folder under cases/ whose arguments are only log switches and the state
// file is run through runInMemory with the scan-mode record and rule, and must
// give the exit code, standard output and state file the case expects of the
// built program. The other cases are about the command line or the file
// system, which an in-memory run does not touch.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvale/sdk/adapter.h"
#include "orvale/sdk/testing.h"
#include "state.h"

namespace fs = std::filesystem;
namespace sdk = orvale::sdk;

namespace {

std::optional<std::string> readMaybe(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings the arguments give, or the reason they cannot run in memory.
struct Settings {
  sdk::LogSettings log;
  std::string notInMemory;
};

Settings settingsOf(const std::string& args) {
  std::vector<std::string> list;
  std::istringstream in(args);
  for (std::string line; std::getline(in, line);) list.push_back(line);
  Settings s;
  if (list.empty() || list.back() != "state.json") return {{}, "the state file is not the last argument"};
  list.pop_back();
  sdk::LogSwitches switches;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string a = list[i];
    if (a.starts_with("--")) a.erase(0, 1);
    if (a == "-new-log") {
      switches.newLog = true;
    } else if (a == "-json-log") {
      switches.jsonLog = true;
    } else if (a == "-debug") {
      switches.debug = true;
    } else if (a.starts_with("-name=")) {
      s.log.name = a.substr(6);
    } else if ((a == "-name" || a == "-stage") && i + 1 < list.size()) {
      if (a == "-name") s.log.name = list[i + 1];
      ++i;
    } else if (a != "-model") {
      return {{}, "the command line decides: " + list[i]};
    }
  }
  s.log.form = switches.form();
  s.log.debug = switches.debug;
  return s;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> inMemoryCases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(CASES_DIR)) {
    const fs::path& dir = e.path();
    if (!e.is_directory() || !fs::exists(dir / "state.json")) continue;
    if (fs::exists(dir / "user") || fs::exists(dir / "mode")) continue;
    if (!settingsOf(readMaybe(dir / "args").value_or("")).notInMemory.empty()) continue;
    names.push_back(dir.filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InMemory : public ::testing::TestWithParam<std::string> {};

TEST_P(InMemory, GivesWhatTheProgramGives) {
  const fs::path dir = fs::path(CASES_DIR) / GetParam();
  const std::optional<std::string> before = readMaybe(dir / "state.json");
  ASSERT_TRUE(before.has_value());
  Settings settings = settingsOf(readMaybe(dir / "args").value_or(""));

  settings.log.time = orvale::log::Instant{1709647629, 0};
  sdk::InMemoryRun run =
      sdk::runInMemory<kestrune::State>(kestrune::kDefaultName, *before, &kestrune::controller, settings.log);

  EXPECT_EQ(run.exitCode, std::stoi(readMaybe(dir / "exit").value_or("0")));
  std::string out = replaceAll(run.log, "2024-03-05 14:07:09.0000 UTC", "<TIME>");
  out = replaceAll(out, "2024-03-05T14:07:09Z", "<TIME>");
  EXPECT_EQ(out, readMaybe(dir / "stdout").value_or(""));
  EXPECT_EQ(run.state, readMaybe(dir / "state.after.json").value_or(*before));
}

INSTANTIATE_TEST_SUITE_P(Cases, InMemory, ::testing::ValuesIn(inMemoryCases()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string n = param.param;
                           std::replace_if(
                               n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return n;
                         });

}  // namespace
