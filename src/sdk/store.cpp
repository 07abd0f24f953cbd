// Load and Save of the state file, the last command-line argument: the
// read that reuses an unchanged earlier read, and the save that streams the
// document's text to the platform layer's careful save (src/sys), with
// running out of memory ending in a failure like any other.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvale/log/exported.h"
#include "orvale/sdk/sdk.h"
#include "store_internal.h"
#include "sys/sys.h"

namespace orvale::sdk {
namespace {

// A run reads the state file twice: first for the orchestrator's section,
// then for the document. The first read is kept until the second, which
// compares the file's bytes with it as they arrive; when they are identical
// the second read reuses the buffer and skips the syntax test that already
// passed, and keeps what the test found of where the large containers end,
// which both decodings pass over at once. A file changed in between is read
// and tested afresh.
struct LastRead {
  std::string path;
  std::shared_ptr<const sys::Bytes> bytes;
  std::shared_ptr<const json::ContainerEnds> ends;
  bool syntaxPassed = false;
};

std::optional<LastRead>& lastRead() {
  static std::optional<LastRead> slot;
  return slot;
}

bool& durableSave() {
  static bool on = true;
  return on;
}

// A large file is tested as it is read: a thread reads it in pieces while
// the syntax test walks the pieces already there, so that the two take the
// time of the slower instead of the sum. The verdict holds only when the
// file held exactly the bytes its size promised; otherwise `tested` is
// false and the bytes read are tested afresh.
struct ReadAndTest {
  std::shared_ptr<const sys::Bytes> bytes;
  std::shared_ptr<const json::ContainerEnds> ends;
  Result<> syntax;
  bool tested = false;
};

class Arrival final : public json::TextArrival {
 public:
  explicit Arrival(sys::ReadAhead& ahead) : ahead_(&ahead) {}
  std::size_t waitFor(std::size_t count) override { return ahead_->waitFor(count); }

 private:
  sys::ReadAhead* ahead_;
};

Result<ReadAndTest> readAndTest(const std::string& path) {
  ReadAndTest out;
  sys::ReadAhead ahead;
  auto started = ahead.start(path);
  if (!started) return std::unexpected(std::move(started.error()));
  if (!*started) {
    auto read = sys::readFile(path);
    if (!read) return std::unexpected(std::move(read.error()));
    out.bytes = std::make_shared<const sys::Bytes>(std::move(*read));
    return out;
  }
  auto found = std::make_shared<json::ContainerEnds>();
  Arrival arrival(ahead);
  Result<> syntax = json::checkSyntax(ahead.text(), *found, arrival);
  auto read = ahead.finish();
  if (!read) return std::unexpected(std::move(read.error()));
  out.bytes = std::make_shared<const sys::Bytes>(std::move(*read));
  if (ahead.whole()) {
    out.syntax = std::move(syntax);
    out.ends = std::move(found);
    out.tested = true;
  }
  return out;
}

LoadResult loadFrom(const std::string& path, const DocumentRef& document) {
  std::optional<LastRead> previous = std::exchange(lastRead(), std::nullopt);

  std::shared_ptr<const sys::Bytes> bytes;
  std::shared_ptr<const json::ContainerEnds> ends;
  bool syntaxPassed = false;
  if (previous && previous->path == path && previous->syntaxPassed) {
    auto same = sys::readFileIfSame(path, previous->bytes->view());
    if (!same) return std::unexpected(std::move(same.error()));
    std::optional<sys::Bytes>& fresh = *same;
    if (fresh.has_value()) {
      bytes = std::make_shared<const sys::Bytes>(std::move(*fresh));
    } else {
      bytes = std::move(previous->bytes);
      ends = std::move(previous->ends);
      syntaxPassed = true;
    }
  } else {
    previous.reset();
    auto ahead = readAndTest(path);
    if (!ahead) return std::unexpected(std::move(ahead.error()));
    bytes = std::move(ahead->bytes);
    if (ahead->tested) {
      if (!ahead->syntax) return std::unexpected(std::move(ahead->syntax.error()));
      ends = std::move(ahead->ends);
      syntaxPassed = true;
    }
  }

  if (!syntaxPassed) {
    auto found = std::make_shared<json::ContainerEnds>();
    if (auto ok = json::checkSyntax(bytes->view(), *found); !ok) return std::unexpected(std::move(ok.error()));
    ends = std::move(found);
  }
  // A finding the rule reports says where its path's value is in this text.
  log::setPlaceFinder([bytes](std::string_view at) {
    const json::TextPlace place = json::detail::locate(bytes->view(), at);
    return log::Place{place.line, place.column};
  });
  Result<> decoded = document.decode(bytes->view(), json::ReadOptions{bytes, true, ends.get()});
  if (!previous) lastRead() = LastRead{path, bytes, ends, true};
  if (decoded) return decoded;
  return LoadResult(std::move(decoded), document.everyLoadFailure(bytes->view()));
}

}  // namespace

namespace {

// What the look at a killed save's undo copies found, for the log: held
// until the run's log is set up where the runtime asks so.
struct StoreNotes {
  bool held = false;
  std::vector<std::string> lines;
  std::vector<std::string> unprovenTold;  // logged once per run
};

StoreNotes& storeNotes() {
  static StoreNotes notes;
  return notes;
}

void logNote(std::string line) {
  StoreNotes& notes = storeNotes();
  if (notes.held) {
    notes.lines.push_back(std::move(line));
  } else {
    log::defaultLogger().Warn(line);
  }
}

void noteKilledSaves(const std::string& path, const sys::KilledSaves& found) {
  if (found.putBack) logNote(path + ": the old text of a save that was killed was put back");
  if (found.stale) {
    logNote(path +
            ": a stale undo copy was removed: the file was written by another program since its save was killed");
  }
  std::vector<std::string>& told = storeNotes().unprovenTold;
  std::string names;
  for (const std::string& name : found.unproven) {
    if (std::find(told.begin(), told.end(), name) != told.end()) continue;
    told.push_back(name);
    names += (names.empty() ? "" : ", ") + name;
  }
  if (!names.empty()) logNote(path + ": left alone, not an undo copy this run can prove: " + names);
}

}  // namespace

void holdStoreNotes(bool held) {
  StoreNotes& notes = storeNotes();
  notes.held = held;
  if (held) return;
  for (const std::string& line : std::exchange(notes.lines, {})) log::defaultLogger().Warn(line);
}

std::string statePath() {
  const auto& argv = sys::args();
  if (argv.empty()) return {};
  return argv.back();
}

LoadResult Load(const DocumentRef& document) {
  if (!document.isPointer() || document.isNull()) {
    return fail("cannot load the state file into a document that is not a pointer to a record");
  }
  std::string path = statePath();
  // Running out of memory is a failure like any other; the file is only read.
  try {
    // Another run's save in place (which overwrites the file's bytes) is
    // waited for, a bounded time, before anything else.
    const sys::FileMark before = sys::steadyMark(path);
    // A save in place that was killed left the old text in an undo copy:
    // it goes back before the file is read.
    auto back = sys::putBackKilledSave(path);
    if (!back) return std::unexpected(std::move(back.error()));
    noteKilledSaves(path, *back);
    // A read that meets such a save is made again once that save is over,
    // a few times.
    constexpr int kReads = 8;
    for (int read = 1;; ++read) {
      const sys::FileMark mark = read == 1 && sys::stillSteady(path, before) ? before : sys::steadyMark(path);
      LoadResult loaded = loadFrom(path, document);
      if (read == kReads || sys::stillSteady(path, mark)) return loaded;
      lastRead().reset();
    }
  } catch (const std::bad_alloc&) {
    lastRead().reset();
    return std::unexpected(sys::fileFailure("read", path, ENOMEM));
  }
}

Result<> Save(const DocumentRef& document) {
  std::string path = statePath();
  if (!document.isPointer() || document.isNull()) {
    return fail("cannot save a document that is not a pointer to a record");
  }
  // The text goes into the temporary file piece by piece as it is made; a
  // failure on the way (of the text, of a write) leaves the file as it was.
  // Running out of memory fails the save like any other failure: nothing is
  // allocated once a byte of the file itself has changed.
  try {
    const json::WriteOptions layout = stateFileLayout();
    return sys::saveFile(
        path, [&](Output& output) { return document.encodeTo(output, layout); }, durableSave());
  } catch (const std::bad_alloc&) {
    return std::unexpected(sys::fileFailure("write", path, ENOMEM));
  }
}

void SetDurableSave(bool on) { durableSave() = on; }

}  // namespace orvale::sdk
