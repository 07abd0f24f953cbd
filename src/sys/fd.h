// The thinnest layer over the system's calls, which the rest of src/sys
// builds on: a descriptor that closes itself, and a call made again when a
// signal interrupted it. Internal to the project.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvale::sys {

/// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing that was written
    fd_ = fd;
  }
  [[nodiscard]] int get() const { return fd_; }
  /// The descriptor, no longer closed by this object.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

/// Makes `call`, a system call that fails with -1 and errno, again for as
/// long as it fails with EINTR (a signal came before it did anything): its
/// result otherwise, with errno as the call left it.
template <class Call>
auto retryInterrupted(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace orvale::sys
