// Runs the adapter binary on every case folder under cases/. A case holds:
//   args              arguments after the program name, one per line
//   state.json        the state file before the run (absent: no file)
//   exit              the expected exit code (absent: 0)
//   stdout, stderr    the expected output (absent: empty)
//   state.after.json  the state file after (absent: unchanged, or still absent)
//   mode              octal permission bits given to the state file first
//   user              "nobody": run unprivileged (the case is skipped unless root)
//   env               extra environment entries, NAME=VALUE per line
// The run happens in a fresh folder holding the state file as "state.json",
// with argv[0] "kestrune-scan-mode" and TZ=UTC0. Log time stamps are masked as
// <TIME> before comparing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readMaybe(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string mask(const std::string& text) {
  static const std::regex console(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4} [A-Za-z+\-0-9]+)");
  static const std::regex json(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(std::regex_replace(text, console, "<TIME>"), json, R"re("time":"<TIME>")re");
}

struct Outcome {
  int exit = -1;
  std::string out, err;
};

Outcome run(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool unprivileged) {
  fs::path outFile = dir / ".stdout", errFile = dir / ".stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (unprivileged && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(121);
    std::vector<std::string> envs = {"TZ=UTC0", "PATH=/usr/bin:/bin"};
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    std::string name = "kestrune-scan-mode";
    argv.push_back(name.data());
    for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e2 : envs) envp.push_back(e2.data());
    envp.push_back(nullptr);
    ::execve(ADAPTER_BIN, argv.data(), envp.data());
    ::_exit(122);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome r;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readMaybe(outFile).value_or("");
  r.err = readMaybe(errFile).value_or("");
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(CASES_DIR)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Case : public ::testing::TestWithParam<std::string> {};

TEST_P(Case, Run) {
  fs::path src = fs::path(CASES_DIR) / GetParam();
  bool unprivileged = readMaybe(src / "user").has_value();
  if (unprivileged && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as an unprivileged user";

  char tmpl[] = "/tmp/e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  ::chmod(dir.c_str(), 0777);
  fs::path state = dir / "state.json";
  auto before = readMaybe(src / "state.json");
  if (before) {
    std::ofstream(state, std::ios::binary) << *before;
    if (auto mode = readMaybe(src / "mode")) ::chmod(state.c_str(), static_cast<mode_t>(std::stoul(*mode, nullptr, 8)));
  }
  std::vector<std::string> args = lines(readMaybe(src / "args").value_or(""));
  std::vector<std::string> env = lines(readMaybe(src / "env").value_or(""));

  Outcome r = run(dir, args, env, unprivileged);

  EXPECT_EQ(r.exit, std::stoi(readMaybe(src / "exit").value_or("0")));
  EXPECT_EQ(mask(r.out), readMaybe(src / "stdout").value_or(""));
  EXPECT_EQ(mask(r.err), readMaybe(src / "stderr").value_or(""));
  auto after = readMaybe(state);
  auto wanted = readMaybe(src / "state.after.json");
  if (!wanted) wanted = before;
  EXPECT_EQ(after, wanted);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expectLeft;
  if (wanted) expectLeft.push_back("state.json");
  EXPECT_EQ(left, expectLeft) << "only the state file may remain in its folder";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Adapter, Case, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string n = param.param;
                           std::replace_if(
                               n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return n;
                         });

}  // namespace
