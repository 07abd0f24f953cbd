// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orvale::testing {

// The constructor makes the folder and the destructor deletes it, so a path from file() is good
// only while the object lives. writeFile and readFile take such paths as strings and handle whole
// files as raw bytes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array.
    char tmpl[] = "/tmp/orvale-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // With ec given, a failed removal is not thrown out of the destructor, which would end the
    // program.
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty file gives an empty string; nullopt means the open failed.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvale::testing
