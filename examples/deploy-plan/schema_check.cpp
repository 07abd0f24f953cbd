// Prints, for each document on standard input (one per line), the failures
// json::check finds in it as the planner's record, as one line of JSON: a
// list of [path, JSON Pointer] pairs, [] for a document that loads without
// a failure (a key may hold a line feed: the texts are JSON strings).
// schema_test.py compares the pointers with the places JSON Schema
// validators find against deploy-plan.schema.json.
#include <iostream>
#include <string>
#include <vector>

#include "deploy.h"
#include "orvale/json/reader.h"
#include "orvale/json/writer.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const char* separator = "";
    std::cout << '[';
    for (const orvale::json::Failure& failure : orvale::json::check<deploy::State>(line)) {
      std::string pair = "[";
      orvale::json::appendString(pair, failure.path);
      pair += ',';
      orvale::json::appendString(pair, failure.pointer);
      pair += ']';
      std::cout << separator << pair;
      separator = ",";
    }
    std::cout << "]\n";
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
