#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sys/sys.h"

namespace orvale::sys {
namespace {

std::vector<std::string>& argStore() {
  static std::vector<std::string> store;
  return store;
}

// The C library hands every initialiser in .init_array the argument vector.
// This one runs before the program's own static constructors (priority 101),
// so the option set built during static initialisation already sees it.
__attribute__((constructor(101))) void captureArgs(int argc, char** argv, char**) {
  auto& store = argStore();
  store.clear();
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) store.emplace_back(argv[i]);
}

}  // namespace

int writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = retryInterrupted([&] { return ::write(fd, p, left); });
    if (n < 0) return errno;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

Result<std::size_t> FdOutput::write(std::string_view bytes) {
  if (int err = writeAll(fd_, bytes); err != 0) return std::unexpected(fileFailure("write", name_, err));
  return bytes.size();
}

FdOutput& standardOutput() {
  static FdOutput out(1, "/dev/stdout");
  return out;
}

FdOutput& standardError() {
  static FdOutput err(2, "/dev/stderr");
  return err;
}

const std::vector<std::string>& args() { return argStore(); }

void setArgs(std::vector<std::string> values) { argStore() = std::move(values); }

bool isTerminal(int fd) {
  termios attrs{};
  return ::tcgetattr(fd, &attrs) == 0;
}

void exitProcess(int code) { ::_exit(code); }

void ignoreFileSizeSignal() {
  static const bool ignored = [] { return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
}

}  // namespace orvale::sys
