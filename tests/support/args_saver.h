// Sets the process's argument vector (what the option set and the store read
// as the command line) for the life of the object and puts the previous one
// back at scope end, also when a test fails midway.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sys/sys.h"

namespace orvale::testing {

class ArgsSaver {
 public:
  /// Keeps the current vector; the test may change it with sys::setArgs.
  ArgsSaver() : saved_(sys::args()) {}
  /// Keeps the current vector and replaces it with `args`.
  explicit ArgsSaver(std::vector<std::string> args) : ArgsSaver() { sys::setArgs(std::move(args)); }
  ArgsSaver(const ArgsSaver&) = delete;
  ArgsSaver& operator=(const ArgsSaver&) = delete;
  ~ArgsSaver() { sys::setArgs(std::move(saved_)); }

 private:
  std::vector<std::string> saved_;
};

}  // namespace orvale::testing
