// Saving the state file: the file that the path names when the save starts
// is replaced by rename (replace_file.cpp), or written in place where a
// replacement would change what others see (write_in_place.cpp); one that
// another program replaced after it was opened is not written, and a save
// whose file the path no longer names once the text is in starts again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sys {
namespace {

using detail::isSpecial;
using detail::notRegular;
using detail::SaveStep;

std::function<void(SaveMoment)>& saveHook() {
  static std::function<void(SaveMoment)> hook;
  return hook;
}

}  // namespace

Result<bool> putBackKilledSave(const std::string& path) { return detail::putBackKilledSave(path); }

void setSaveHook(std::function<void(SaveMoment)> hook) { saveHook() = std::move(hook); }

void detail::atSaveMoment(SaveMoment moment) {
  if (saveHook()) saveHook()(moment);
}

Result<> saveFile(const std::string& path, const TextSource& source, bool durable) {
  // A write beyond the file-size limit must fail with EFBIG like any other
  // write, not end the process: a no-op after the runtime's start-up.
  ignoreFileSizeSignal();
  // The text made whole in memory: for a file that does not exist yet, and
  // for a write in place in one write.
  std::optional<std::string> whole;
  const auto makeWhole = [&]() -> Result<> {
    whole.emplace();
    StringOutput into(*whole);
    return source(into);
  };
  // The file that the path names when the save starts is the one saved; one
  // replaced, moved or removed by another program after it was opened is
  // not written (its text would reach nobody): the save starts again on
  // what the path names then. A few times; then it fails.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
    // A file that does not exist yet is created with its text: a failure to
    // make the text creates nothing.
    if (!exists && !whole) {
      if (auto made = makeWhole(); !made) return made;
    }
    // No O_TRUNC: an open failure must leave the file as it was. O_NONBLOCK:
    // a FIFO put there meanwhile must not hold the save.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (fd.get() < 0) return std::unexpected(fileFailure("open", path, errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("write", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
    detail::atSaveMoment(SaveMoment::opened);
    const TextSource pieces = [&whole](Output& output) -> Result<> {
      if (auto written = output.write(*whole); !written) return std::unexpected(std::move(written.error()));
      return {};
    };
    std::optional<Error> sourceFailure;
    SaveStep r = detail::replaceFile(path, fd.get(), st, whole ? pieces : source, durable, sourceFailure);
    if (r.kind() == SaveStep::Kind::sourceFailed) {
      return std::unexpected(sourceFailure ? std::move(*sourceFailure) : fileFailure("write", path, EIO));
    }
    if (r.kind() == SaveStep::Kind::inPlace) {
      // The path must still name the open file, as the replacement checks;
      // and it must name it still once the text is in.
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("write", path, errno));
      if (!detail::pathNames(path, fd.get())) {
        r = SaveStep::startAgain();
      } else {
        detail::atSaveMoment(SaveMoment::checked);
        // A write clears set-ID bits and a file capability: given back once
        // the text is in, or, where this run may not, nothing is written.
        detail::Privileges kept;
        if (SaveStep read = detail::readPrivileges(fd.get(), st, kept); !read.isDone()) {
          return std::unexpected(fileFailure("write", path, read.error()));
        }
        r = detail::inPlaceWithUndo(fd.get(), path, st, whole ? pieces : source, durable, sourceFailure);
        if (r.kind() == SaveStep::Kind::inPlace) {
          // Written over in one write, the text is made whole first.
          if (!whole) {
            if (auto made = makeWhole(); !made) return made;
          }
          const std::size_t made = whole->size();
          r = detail::writeInPlace(fd.get(), st, *whole, durable);
          whole->resize(made);  // the padding the write added
        }
        if (r.isDone()) r = detail::givePrivilegesBack(fd.get(), kept);
        if (r.isDone()) {
          detail::atSaveMoment(SaveMoment::written);
          if (!detail::pathNames(path, fd.get())) r = SaveStep::startAgain();
        }
      }
    }
    if (r.kind() == SaveStep::Kind::sourceFailed) {
      return std::unexpected(sourceFailure ? std::move(*sourceFailure) : fileFailure("write", path, EIO));
    }
    if (r.kind() == SaveStep::Kind::startAgain) {
      if (attempt < kAttempts) continue;
      return std::unexpected(Error{"write " + path + ": replaced by another program at every attempt to save"});
    }
    if (!r.isDone()) return std::unexpected(fileFailure("write", path, r.error()));
    return {};
  }
}

}  // namespace orvale::sys
