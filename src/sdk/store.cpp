// Load and Save of the state file, the last command-line argument: the
// read that reuses an unchanged earlier read, and the save that streams the
// document's text to the platform layer's careful save (src/sys), with
// running out of memory ending in a failure like any other.
#include <algorithm>
#include <any>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "orvale/json/reader.h"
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
// A large file is read in pieces (InPieces below): what such a read kept.
struct Pieces {
  std::shared_ptr<sys::PieceFile> file;
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const json::ContainerEnds> ends;
  std::shared_ptr<const json::TextHoles> holes;
};

struct LastRead {
  std::string path;
  std::shared_ptr<const sys::Bytes> bytes;
  std::shared_ptr<const json::ContainerEnds> ends;
  bool syntaxPassed = false;
  std::optional<Pieces> pieces;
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

// The places of a file read in pieces, each read again from the file and
// checked against what the first read found there.
class FilePlaces final : public json::TextPlaces {
 public:
  explicit FilePlaces(std::shared_ptr<sys::PieceFile> file) : file_(std::move(file)) {}
  Result<std::unique_ptr<json::PieceSource>> open(std::size_t offset, std::size_t length) const override {
    return std::make_unique<Range>(file_, offset, length);
  }

 private:
  class Range final : public json::PieceSource {
   public:
    Range(std::shared_ptr<sys::PieceFile> file, std::size_t offset, std::size_t length)
        : file_(std::move(file)), at_(offset), end_(offset + length) {}
    Result<std::size_t> read(char* into, std::size_t size) override {
      std::size_t n = std::min(size, end_ - at_);
      // Whole blocks where it can: a block that a read cuts is read twice.
      constexpr std::size_t kBlock = sys::PieceFile::kBlock;
      if (const std::size_t stop = (at_ + n) / kBlock * kBlock; at_ + n < end_ && stop > at_) n = stop - at_;
      if (n == 0) return 0;
      if (auto r = file_->readAt(at_, into, n); !r) return std::unexpected(std::move(r.error()));
      at_ += n;
      return n;
    }

   private:
    std::shared_ptr<sys::PieceFile> file_;
    std::size_t at_;
    std::size_t end_;
  };
  std::shared_ptr<sys::PieceFile> file_;
};

class FirstRead final : public json::PieceSource {
 public:
  explicit FirstRead(sys::PieceFile& file) : file_(&file) {}
  Result<std::size_t> read(char* into, std::size_t size) override { return file_->readNext(into, size); }

 private:
  sys::PieceFile* file_;
};

PiecesSizes& piecesSizes() {
  static PiecesSizes sizes;
  return sizes;
}

// A large file read once in pieces, through buffers that do not grow with
// it: the syntax test as the pieces pass, then the text without the large
// values below the top (those stay in the file as holes, TextHoles), read
// back from the file, each block checked against the first read. Nothing
// when the file is small or the test in pieces cannot vouch for it (the
// caller then reads it whole, which gives the exact failure).
Result<std::optional<Pieces>> readInPieces(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) < piecesSizes().from) {
    return std::nullopt;
  }
  auto opened = sys::PieceFile::open(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Pieces pieces;
  pieces.file = std::move(*opened);
  auto ends = std::make_shared<json::ContainerEnds>();
  FirstRead first(*pieces.file);
  auto verdict = json::checkSyntaxInPieces(first, *ends);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  if (*verdict != json::PiecesVerdict::wellFormed || ends->spans.empty()) return std::nullopt;
  // The holes: the largest containers below the document's own.
  auto holes = std::make_shared<json::TextHoles>();
  holes->places = std::make_shared<FilePlaces>(pieces.file);
  holes->window = piecesSizes().window;
  const std::size_t size = pieces.file->size();
  const std::size_t top = ends->spans.front().first;  // the document's own container
  std::string text;
  std::size_t copied = 0;
  // A file changed since the test leaves it to the whole read, which reads
  // what the file holds then.
  bool changed = false;
  const auto copy = [&](std::size_t to) -> Result<> {
    const std::size_t from = text.size();
    text.resize(from + (to - copied));
    if (auto r = pieces.file->readAt(copied, text.data() + from, to - copied); !r) {
      changed = r.error() == sys::changedSinceRead("read", path);
      return r;
    }
    copied = to;
    return {};
  };
  std::size_t coveredTo = top + 1;
  for (const auto& [open, after] : ends->spans) {
    if (open <= top || open < coveredTo || after - open < piecesSizes().holes) continue;
    if (auto r = copy(open + 1); !r) {
      if (changed) return std::nullopt;
      return std::unexpected(std::move(r.error()));
    }
    text.push_back(text.back() == '[' ? ']' : '}');
    holes->holes.push_back(json::TextHoles::Hole{text.size() - 2, open, after - open});
    copied = coveredTo = after;
  }
  if (auto r = copy(size); !r) {
    if (changed) return std::nullopt;
    return std::unexpected(std::move(r.error()));
  }
  pieces.text = std::make_shared<const std::string>(std::move(text));
  pieces.ends = std::move(ends);
  pieces.holes = std::move(holes);
  return pieces;
}

// Decodes a text read in pieces; false when the load must read the file
// whole instead: a failure (whose text and place that read gives), or a
// value that the file no longer held. The record is then as it was before
// (`before`, its snapshot), for the whole read to decode into (a map or the
// undeclared members kept would otherwise take the document's members
// twice).
bool decodePieces(const Pieces& pieces, const DocumentRef& document, const std::any& before) {
  json::ReadOptions options{pieces.text, true, nullptr};
  options.holes = pieces.holes.get();
  options.ends = pieces.ends.get();
  if (!document.decode(*pieces.text, options)) {
    (void)document.assign(before);
    return false;
  }
  return true;
}

// A load in pieces that stands: findings name places in the file, and the
// next load may reuse the read.
void keepPieces(const std::string& path, const Pieces& pieces) {
  log::setPlaceFinder([pieces](std::string_view at) {
    const json::TextPlace place = json::detail::locateInFile(*pieces.text, *pieces.holes, at);
    return log::Place{place.line, place.column};
  });
  lastRead() = LastRead{path, nullptr, nullptr, false, pieces};
}

LoadResult loadFrom(const std::string& path, const DocumentRef& document) {
  std::optional<LastRead> previous = std::exchange(lastRead(), std::nullopt);
  if (previous && (previous->path != path || !(previous->pieces || previous->syntaxPassed))) previous.reset();
  // A document that fails is read whole: the failure texts and places are
  // that read's.
  bool whole = false;
  if (previous && previous->pieces) {
    // The file is read again to prove it unchanged while the text is
    // decoded, which the proof then keeps or undoes.
    const Pieces& pieces = *previous->pieces;
    const std::any before = document.snapshot();
    sys::UnchangedBeside check(pieces.file);
    const bool decoded = decodePieces(pieces, document, before);
    auto same = check.wait();
    if (decoded && !(same && *same)) (void)document.assign(before);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same && decoded) {
      keepPieces(path, pieces);
      return {};
    }
    whole = *same;
    previous.reset();
  }
  if (!previous && !whole) {
    auto read = readInPieces(path);
    if (!read) return std::unexpected(std::move(read.error()));
    const std::optional<Pieces>& pieces = *read;
    if (pieces.has_value() && decodePieces(*pieces, document, document.snapshot())) {
      keepPieces(path, *pieces);
      return {};
    }
  }

  std::shared_ptr<const sys::Bytes> bytes;
  std::shared_ptr<const json::ContainerEnds> ends;
  bool syntaxPassed = false;
  if (previous) {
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
  if (!previous) lastRead() = LastRead{path, bytes, ends, true, std::nullopt};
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

PiecesSizes setPiecesSizes(PiecesSizes sizes) { return std::exchange(piecesSizes(), sizes); }

}  // namespace orvale::sdk
