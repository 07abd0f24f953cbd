// Case folders run in process: one GoogleTest test per folder, the format of
// orvale_add_adapter_cases, run through runInMemory, so a case runs under a
// debugger and the sanitizers. Include it in a test linked with GoogleTest:
//
//   const bool kCases =
//       sdk::registerCaseFolders<gate::State>(CASES_DIR, gate::kDefaultName, &gate::decide);
//
// gives the tests CaseFolders.<folder name> (characters other than letters
// and digits as "_"), each located at its folder. The folders are read when
// the program starts; orvale_add_case_folder_tests (OrvaleAdapterCases.cmake)
// lists them for ctest when it starts, so a new folder runs without a
// rebuild.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "orvale/json/fields.h"
#include "orvale/json/reader.h"
#include "orvale/sdk/adapter_func.h"
#include "orvale/sdk/testing.h"

namespace orvale::sdk {
namespace detail {

class CaseFolderTest final : public ::testing::Test {
 public:
  CaseFolderTest(std::string folder, CaseRun run, bool strict, SecretsOf secretsOf)
      : folder_(std::move(folder)), run_(std::move(run)), strict_(strict), secretsOf_(std::move(secretsOf)) {}
  void TestBody() override {
    const CaseOutcome outcome = runCaseFolder(folder_, run_, strict_, secretsOf_);
    if (outcome.skipped) GTEST_SKIP() << *outcome.skipped;
    if (!outcome.updated.empty()) {
      std::string files;
      for (const std::string& file : outcome.updated) files += (files.empty() ? "" : ", ") + file;
      std::printf("orvale case updated: %s: %s\n", folder_.c_str(), files.c_str());
    }
    // The failure names the case's folder as its place.
    if (!outcome.report.empty()) ADD_FAILURE_AT(folder_.c_str(), -1) << outcome.report;
  }

 private:
  std::string folder_;
  CaseRun run_;
  bool strict_;
  SecretsOf secretsOf_;
};

}  // namespace detail

/// Registers one test per folder in `folder` (call it before the tests run,
/// as at namespace scope): each runs the folder in memory with record type T
/// and `rule` (runCaseFolder), fails with the report of the differences and
/// is skipped, with the reason, when the case needs the program; its report
/// shows no value of a member of T marked secret. `strict` as
/// orvale_add_adapter_cases' STRICT. Returns true.
template <json::Record T>
bool registerCaseFolders(const std::string& folder, std::string_view defaultName, AdapterFunc rule, bool strict = true,
                         const std::string& suite = "CaseFolders") {
  CaseRun run = [name = std::string(defaultName), rule](std::string_view document, const LogSettings& settings) {
    return runInMemory<T>(name, document, rule, settings);
  };
  for (const std::string& name : caseFolderNames(folder)) {
    std::string test = name;
    for (char& c : test) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    const std::string path = folder + "/" + name;
    ::testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, path.c_str(), -1,
                            [path, run, strict]() -> ::testing::Test* {
                              return new detail::CaseFolderTest(path, run, strict, &json::secretsOf<T>);
                            });
  }
  return true;
}

}  // namespace orvale::sdk
