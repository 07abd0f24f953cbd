// Saving the state file: the file that the path names when the save starts
// is replaced by rename (replace_file.cpp), or written in place where a
// replacement would change what others see (write_in_place.cpp: through an
// undo copy by clones or by copies, else in one write); one that another
// program replaced after it was opened is not written, and a save whose
// file the path no longer names once the text is in undoes what it wrote
// and starts again.
#include <fcntl.h>
#include <sys/random.h>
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

InPlaceWay& chosenWay() {
  static InPlaceWay way = InPlaceWay::any;
  return way;
}

// The text made whole in memory, once: for a file that does not exist yet,
// and for a write in place in one write.
class WholeText {
 public:
  explicit WholeText(const TextSource& source) : source_(&source) {}
  [[nodiscard]] bool made() const { return made_; }
  Result<> make() {
    if (made_) return {};
    made_ = true;
    StringOutput into(text_);
    return (*source_)(into);
  }
  std::string& text() { return text_; }
  /// The source to save from: the whole text once it is made.
  [[nodiscard]] const TextSource& source() const { return made_ ? pieces_ : *source_; }

 private:
  const TextSource* source_;
  bool made_ = false;
  std::string text_;
  TextSource pieces_ = [this](Output& output) -> Result<> {
    if (auto written = output.write(text_); !written) return std::unexpected(std::move(written.error()));
    return {};
  };
};

// In place, where a replacement would change what others see: the path
// must still name the open file, as the replacement checks; what a write
// clears is read first (where this run may not give it back, nothing is
// written); then through an undo copy, or in one write where the folder
// holds none.
SaveStep saveInPlace(const std::string& path, int fd, WholeText& whole, bool durable,
                     std::optional<Error>& sourceFailure) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SaveStep::failed(errno);
  if (!detail::pathNames(path, fd)) return SaveStep::startAgain();
  detail::atSaveMoment(SaveMoment::checked);
  detail::Privileges kept;
  if (SaveStep read = detail::readPrivileges(fd, st, kept); !read.isDone()) return read;
  SaveStep r = detail::inPlaceWithUndo(fd, path, st, whole.source(), kept, durable, sourceFailure);
  if (r.kind() != SaveStep::Kind::oneWrite) return r;
  if (auto made = whole.make(); !made) {
    sourceFailure = std::move(made.error());
    return SaveStep::sourceFailed();
  }
  const std::size_t size = whole.text().size();
  r = detail::writeInPlace(fd, path, st, whole.text(), kept, durable);
  whole.text().resize(size);  // the padding the write added
  return r;
}

// Before the attempt after `attempt`: from the third on, a pause of a random
// length up to a millisecond per attempt made, so that runs that keep
// replacing the same file one after another fall out of step.
void pauseBeforeAttempt(int attempt) {
  if (attempt < 2) return;
  unsigned char random = 0;
  if (::getrandom(&random, 1, GRND_NONBLOCK) != 1) random = static_cast<unsigned char>(::getpid());
  ::usleep(static_cast<useconds_t>(random) * static_cast<useconds_t>(attempt) * 1000 / 256);
}

}  // namespace

Result<KilledSaves> putBackKilledSave(const std::string& path) { return detail::putBackKilledSave(path); }

void setSaveHook(std::function<void(SaveMoment)> hook) { saveHook() = std::move(hook); }

void setInPlaceWay(InPlaceWay way) { chosenWay() = way; }

InPlaceWay detail::inPlaceWay() { return chosenWay(); }

void detail::atSaveMoment(SaveMoment moment) {
  if (saveHook()) saveHook()(moment);
}

std::string_view nameOf(SaveMoment moment) {
  switch (moment) {
    case SaveMoment::opened:
      return "opened";
    case SaveMoment::checked:
      return "checked";
    case SaveMoment::wayBackMade:
      return "wayBackMade";
    case SaveMoment::streaming:
      return "streaming";
    case SaveMoment::written:
      return "written";
    case SaveMoment::cleaning:
      return "cleaning";
  }
  return "unknown";
}

Result<> saveFile(const std::string& path, const TextSource& source, bool durable) {
  // A write beyond the file-size limit must fail with EFBIG like any other
  // write, not end the process: a no-op after the runtime's start-up.
  ignoreFileSizeSignal();
  WholeText whole(source);
  // The file that the path names when the save starts is the one saved; one
  // replaced, moved or removed by another program after it was opened is
  // not written (its text would reach nobody), nor is one another run cut
  // while its old text was copied: the save starts again on what the path
  // names then. Up to 16 times, the later ones after a pause; then it fails.
  constexpr int kAttempts = 16;
  for (int attempt = 1;; ++attempt) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && isSpecial(st.st_mode)) return std::unexpected(notRegular(path));
    // A file that does not exist yet is created with its text: a failure to
    // make the text creates nothing.
    if (!exists) {
      if (auto made = whole.make(); !made) return made;
    }
    // No O_TRUNC: an open failure must leave the file as it was. O_NONBLOCK:
    // a FIFO put there meanwhile must not hold the save.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (fd.get() < 0) return std::unexpected(fileFailure("open", path, errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileFailure("write", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
    detail::atSaveMoment(SaveMoment::opened);
    std::optional<Error> sourceFailure;
    SaveStep r = detail::replaceFile(path, fd.get(), st, whole.source(), durable, sourceFailure);
    if (r.kind() == SaveStep::Kind::inPlace) r = saveInPlace(path, fd.get(), whole, durable, sourceFailure);
    switch (r.kind()) {
      case SaveStep::Kind::done:
        return {};
      case SaveStep::Kind::sourceFailed:
        return std::unexpected(sourceFailure ? std::move(*sourceFailure) : fileFailure("write", path, EIO));
      case SaveStep::Kind::startAgain:
        if (attempt < kAttempts) {
          pauseBeforeAttempt(attempt);
          continue;
        }
        return std::unexpected(Error{"write " + path + ": replaced by another program at every attempt to save"});
      case SaveStep::Kind::failed:
      case SaveStep::Kind::inPlace:
      case SaveStep::Kind::oneWrite:
        break;
    }
    return std::unexpected(fileFailure("write", path, r.error() != 0 ? r.error() : EIO));
  }
}

}  // namespace orvale::sys
