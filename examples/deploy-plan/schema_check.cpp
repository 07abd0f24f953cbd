// Prints, for each document on standard input (one per line), how many
// failures json::check finds in it as the planner's record, followed by
// each one's path and JSON Pointer, each after a tab: "0" for a document
// that loads without a failure. schema_test.py compares the pointers with
// the places JSON Schema validators find against deploy-plan.schema.json.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "deploy.h"
#include "orvale/json/reader.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<orvale::json::Failure> failures = orvale::json::check<deploy::State>(line);
    std::cout << failures.size();
    for (const orvale::json::Failure& failure : failures) std::cout << '\t' << failure.path << '\t' << failure.pointer;
    std::cout << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
