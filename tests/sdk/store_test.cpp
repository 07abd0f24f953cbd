#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"
#include "orvale/json/writer.h"
#include "orvale/sdk/sdk.h"
#include "store_internal.h"
#include "support/args_saver.h"
#include "support/temp_dir.h"
#include "sys/file_internal.h"
#include "sys/sys.h"

namespace orvale::sdk {
namespace {

using orvale::testing::readFile;
using orvale::testing::TempDir;
using orvale::testing::writeFile;

struct Doc {
  std::optional<bool> flag;
  std::vector<json::RawValue> items;
  static constexpr auto fields = std::tuple{json::field("flag", &Doc::flag, json::omitWhenEmpty),
                                            json::field("items", &Doc::items, json::omitWhenEmpty)};
};

// Points the store at `path`, as if it were the last command-line argument.
class StoreTest : public ::testing::Test {
 protected:
  void use(const std::string& path) { sys::setArgs({"adapter", path}); }
  TempDir dir_;

 private:
  orvale::testing::ArgsSaver args_;
};

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StoreTest, PathIsTheLastArgumentOrTheProgramName) {
  sys::setArgs({"prog", "-debug", "state.json"});
  EXPECT_EQ(statePath(), "state.json");
  sys::setArgs({"./bin/prog"});
  EXPECT_EQ(statePath(), "./bin/prog");
}

TEST_F(StoreTest, LoadFailureTexts) {
  Doc doc;
  use(dir_.file("missing.json"));
  EXPECT_EQ(Load(&doc).error().message, "open " + dir_.file("missing.json") + ": no such file or directory");
  use(dir_.path().string());
  EXPECT_EQ(Load(&doc).error().message, "read " + dir_.path().string() + ": is a directory");
  writeFile(dir_.file("f"), "{}");
  use(dir_.file("f") + "/x.json");
  EXPECT_EQ(Load(&doc).error().message, "open " + dir_.file("f") + "/x.json: not a directory");
  use(dir_.file("f"));
  EXPECT_EQ(Load(DocumentRef::byValue<Doc>()).error().message,
            "cannot load the state file into a document that is not a pointer to a record");
}

// FIFOs, sockets and devices cannot be read twice or never end: both the
// load and the save refuse them at once, without blocking, and leave them be.
TEST_F(StoreTest, SpecialFilesAreRefusedAtOnce) {
  std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string socket = dir_.file("socket");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path : {fifo, socket, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    use(path);
    Doc doc;
    EXPECT_EQ(Load(&doc).error().message, "open " + path + ": not a regular file");
    EXPECT_EQ(Save(&doc).error().message, "open " + path + ": not a regular file");
  }
  ::close(s);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(StoreTest, SecondLoadOfAChangedFileIsTestedAgain) {
  std::string path = dir_.file("state.json");
  use(path);
  writeFile(path, R"({"flag":true})");
  Doc first;
  ASSERT_TRUE(Load(&first));
  writeFile(path, R"({"flag":true} x)");
  Doc second;
  auto r = Load(&second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid character 'x' after top-level value");
  EXPECT_FALSE(second.flag.has_value());
}

TEST_F(StoreTest, ALargeFileIsTestedAsItIsRead) {
  // Large enough to be read on a second thread while it is tested.
  std::string text = R"({"items": [)";
  for (int i = 0; i < 200'000; ++i) text += R"({"n": 12345, "s": "a string"}, )";
  text += R"("last"], "flag": true})";
  ASSERT_GT(text.size(), std::size_t{5} << 20);
  std::string listed = text;  // the record's brace made a list's bracket
  listed.front() = '[';
  std::string path = dir_.file("state.json");
  use(path);
  struct Case {
    std::string file;
    std::string failure;  // empty: the load succeeds
  };
  const Case cases[] = {
      {text, ""},
      {text + " x", "invalid character 'x' after top-level value"},
      {text.substr(0, text.size() - 1), "unexpected end of JSON input"},
      {listed, "invalid character ':' after array element"},
  };
  for (const Case& c : cases) {
    writeFile(path, c.file);
    Doc doc;
    auto r = Load(&doc);
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(doc.flag, true);
      ASSERT_EQ(doc.items.size(), 200'001u);
      EXPECT_EQ(doc.items.back().text(), "\"last\"");
      // The second load of the same bytes takes them as they are.
      Doc again;
      ASSERT_TRUE(Load(&again));
      EXPECT_EQ(again.items.size(), 200'001u);
      // Saved in many pieces, written while the next are made.
      ASSERT_TRUE(Save(&again));
      auto expected = json::write(again, json::WriteOptions{true, "", "  "});
      ASSERT_TRUE(expected);
      EXPECT_TRUE(readFile(path) == *expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.failure);
      EXPECT_FALSE(doc.flag.has_value());
    }
  }
}

TEST_F(StoreTest, SaveCreatesWithUmaskAndReplacesLongerContent) {
  std::string path = dir_.file("state.json");
  use(path);
  mode_t old = ::umask(027);
  Doc doc;
  doc.flag = true;
  ASSERT_TRUE(Save(&doc));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(path), "{\n  \"flag\": true\n}\n");

  writeFile(path, std::string(5000, ' ') + "{}");
  ::chmod(path.c_str(), 0600);
  Doc empty;
  ASSERT_TRUE(Save(&empty));
  EXPECT_EQ(readFile(path), "{}\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(StoreTest, SaveFollowsSymbolicLinkAndKeepsHardLinks) {
  std::string target = dir_.file("target.json");
  std::string link = dir_.file("link.json");
  writeFile(target, "{}");
  std::filesystem::create_symlink("target.json", link);
  use(link);
  Doc doc;
  doc.flag = false;
  ASSERT_TRUE(Save(&doc));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "{\n  \"flag\": false\n}\n");

  std::string second = dir_.file("second.json");
  std::filesystem::create_hard_link(target, second);
  struct stat before {};
  ::stat(target.c_str(), &before);
  use(target);
  doc.flag = true;
  ASSERT_TRUE(Save(&doc));
  struct stat after {};
  ::stat(target.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(readFile(second), "{\n  \"flag\": true\n}\n");
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"link.json", "second.json", "target.json"}));
}

// The text goes into the temporary file piece by piece as it is made: a
// value that fails after pieces went out leaves the old bytes and no
// temporary file, on both save paths; a file that did not exist is not made.
TEST_F(StoreTest, TextThatFailsMidwayLeavesTheOldBytes) {
  std::string path = dir_.file("state.json");
  use(path);
  Doc doc;
  doc.items = {json::RawValue("[\"" + std::string(std::size_t{3} << 20, 'x') + "\"]"), json::RawValue("[1,}")};
  const std::string failure = "cannot write raw value: invalid character '}' looking for beginning of value";
  EXPECT_EQ(Save(&doc).error().message, failure);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{});

  const std::string old = R"({"items":["old"]})";
  for (bool hardLinked : {false, true}) {
    SCOPED_TRACE(hardLinked ? "written in place" : "replaced through a temporary file");
    writeFile(path, old);
    if (hardLinked) std::filesystem::create_hard_link(path, dir_.file("other.json"));
    EXPECT_EQ(Save(&doc).error().message, failure);
    EXPECT_EQ(readFile(path), old);
    std::vector<std::string> expected = {"state.json"};
    if (hardLinked) expected = {"other.json", "state.json"};
    EXPECT_EQ(entries(dir_.path()), expected);
  }
}

// Another program changes the file after the save opened it (through the
// store's hook at that moment): the text goes to what the path names then,
// on both save paths, and the file that was opened keeps its bytes. A file
// replaced at every attempt fails the save.
TEST_F(StoreTest, FileReplacedAfterItWasOpenedGetsTheTextUnderItsPath) {
  const std::string path = dir_.file("state.json");
  const std::string saved = "{\n  \"flag\": true\n}\n";
  struct Case {
    const char* name;
    bool hardLinked;
    int changes;  // how many attempts see the file changed
    std::function<void()> change;
    std::string after;  // the state file's bytes afterwards
  };
  const auto replaceIt = [&] {
    writeFile(dir_.file("new.json"), R"({"other":"save"})");
    std::filesystem::rename(dir_.file("new.json"), path);
  };
  const auto removeIt = [&] { std::filesystem::remove(path); };
  const std::string never = "write " + path + ": replaced by another program at every attempt to save";
  const Case cases[] = {
      {"renamed over, replaced path", false, 1, replaceIt, saved},
      {"renamed over, in place", true, 1, replaceIt, saved},
      {"removed, replaced path", false, 1, removeIt, saved},
      {"removed, in place", true, 1, removeIt, saved},
      {"renamed over at every attempt", false, 100, replaceIt, R"({"other":"save"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.file("other.json"));
    writeFile(path, R"({"flag":false})");
    if (c.hardLinked) std::filesystem::create_hard_link(path, dir_.file("other.json"));
    int left = c.changes;
    sys::SaveHookScope hook([&](sys::SaveMoment moment) {
      if (moment == sys::SaveMoment::opened && left-- > 0) c.change();
    });
    use(path);
    Doc doc;
    doc.flag = true;
    auto r = Save(&doc);
    if (c.changes > 1) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, never);
    } else {
      EXPECT_TRUE(r) << r.error().message;
    }
    EXPECT_EQ(readFile(path), c.after);
    if (c.hardLinked) {
      EXPECT_EQ(readFile(dir_.file("other.json")), R"({"flag":false})");
    }
  }
}

// The path leads elsewhere at a later moment of the save: the file renamed
// over, its folder moved (and another put in its place), or the link to its
// folder swapped, as a release layout does. Success is reported only once
// the path's file holds the text; a path that leads elsewhere at every
// attempt fails the save.
TEST_F(StoreTest, SuccessOnlyWhereThePathLeads) {
  namespace fs = std::filesystem;
  const std::string saved = "{\n  \"flag\": true\n}\n";
  const std::string other = R"({"other":"save"})";
  const std::string path = dir_.file("cur/state.json");
  const auto replaceIt = [&] {
    writeFile(dir_.file("rel1/new.json"), other);
    fs::rename(dir_.file("rel1/new.json"), dir_.file("rel1/state.json"));
  };
  const auto moveFolder = [&] {
    fs::rename(dir_.file("rel1"), dir_.file("moved"));
    fs::create_directory(dir_.file("rel1"));
    writeFile(dir_.file("rel1/state.json"), other);
  };
  const auto swapLink = [&] {
    fs::create_directory_symlink("rel2", dir_.file("next"));
    fs::rename(dir_.file("next"), dir_.file("cur"));
  };
  using sys::SaveMoment;
  struct Change {
    const char* name;
    std::function<void()> change;
  };
  const Change changes[] = {
      {"file replaced", replaceIt}, {"folder moved", moveFolder}, {"folder link swapped", swapLink}};
  struct Path {
    const char* name;
    bool hardLinked;
    sys::InPlaceWay way;
    std::vector<SaveMoment> moments;
  };
  const std::vector<SaveMoment> inPlace = {SaveMoment::checked, SaveMoment::wayBackMade, SaveMoment::written};
  const Path paths[] = {
      {"replaced path", false, sys::InPlaceWay::any, {SaveMoment::checked, SaveMoment::streaming, SaveMoment::written}},
      {"in place", true, sys::InPlaceWay::any, inPlace},
      {"in place by copies", true, sys::InPlaceWay::copies, inPlace},
      {"in place in one write", true, sys::InPlaceWay::oneWrite, inPlace},
  };
  for (const Path& p : paths) {
    sys::InPlaceWayScope way(p.way);
    for (const Change& c : changes) {
      for (SaveMoment at : p.moments) {
        for (int times : {1, 100}) {
          if (times > 1 && at != SaveMoment::written) continue;  // the one moment every attempt has
          SCOPED_TRACE(std::string(p.name) + ", " + c.name + " at moment " + std::string(sys::nameOf(at)) + ", " +
                       std::to_string(times) + " time(s)");
          const auto layout = [&] {
            for (const char* d : {"cur", "rel1", "rel2", "moved", "next"}) fs::remove_all(dir_.file(d));
            fs::create_directory(dir_.file("rel1"));
            fs::create_directory(dir_.file("rel2"));
            fs::create_directory_symlink("rel1", dir_.file("cur"));
            writeFile(dir_.file("rel1/state.json"), R"({"flag":false})");
            writeFile(dir_.file("rel2/state.json"), R"({"flag":false})");
            if (p.hardLinked) fs::create_hard_link(dir_.file("rel1/state.json"), dir_.file("rel1/link.json"));
          };
          layout();
          int left = times;
          sys::SaveHookScope hook([&](SaveMoment moment) {
            if (moment != at || left == 0) return;
            if (left-- < times) layout();  // back to where the change applies again
            c.change();
          });
          use(path);
          Doc doc;
          doc.flag = true;
          auto r = Save(&doc);
          EXPECT_LT(left, times) << "the moment never came";
          if (times == 1) {
            EXPECT_TRUE(r) << r.error().message;
            EXPECT_EQ(readFile(path), saved);
          } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "write " + path + ": replaced by another program at every attempt to save");
          }
          // A failed attempt leaves no trace: every file the path no longer
          // names holds what it held, the old text or the other program's.
          struct stat named {};
          const bool hasFile = ::stat(path.c_str(), &named) == 0;
          for (const char* f :
               {"rel1/state.json", "rel1/link.json", "rel2/state.json", "moved/state.json", "moved/link.json"}) {
            struct stat st {};
            if (::stat(dir_.file(f).c_str(), &st) != 0 || (hasFile && st.st_ino == named.st_ino)) continue;
            const std::string bytes = readFile(dir_.file(f)).value_or("");
            EXPECT_TRUE(bytes == R"({"flag":false})" || bytes == other) << f << " holds " << bytes;
          }
        }
      }
    }
  }
}

// The cleanup of what a killed run left removes only that: a file renamed
// onto the left file's name after the cleanup checked it (held at that
// moment) is given back under the name, and nothing else stays behind.
TEST_F(StoreTest, CleanupRemovesOnlyWhatItChecked) {
  const std::string path = dir_.file("state.json");
  const std::string left = dir_.file(sys::detail::tempPrefix("state.json") + "AAAAAA");
  for (bool raced : {false, true}) {
    SCOPED_TRACE(raced ? "another file renamed onto the name" : "no race");
    writeFile(path, R"({"flag":false})");
    writeFile(left, "half a text");
    ::chmod(left.c_str(), 0600);  // as a temporary file starts
    writeFile(dir_.file("theirs"), "another program's");
    ::chmod(dir_.file("theirs").c_str(), 0400);
    int moments = 0;
    sys::SaveHookScope hook([&](sys::SaveMoment moment) {
      if (moment != sys::SaveMoment::cleaning) return;
      // The first removal is the left file's; the replaced file's follows.
      if (raced && moments == 0) std::filesystem::rename(dir_.file("theirs"), left);
      ++moments;
    });
    use(path);
    Doc doc;
    doc.flag = true;
    auto r = Save(&doc);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_GE(moments, 1);
    EXPECT_EQ(readFile(path), "{\n  \"flag\": true\n}\n");
    std::vector<std::string> expected = {"state.json"};
    if (raced) {
      EXPECT_EQ(readFile(left), "another program's");
      expected.push_back(std::filesystem::path(left).filename().string());
    } else {
      expected.push_back("theirs");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir_.path()), expected);
    std::filesystem::remove(left);
    std::filesystem::remove(dir_.file("theirs"));
  }
}

// Runs a save in place of `doc` to `path` in a child process that is killed
// at the first `moment` of it: what a kill leaves there. Where the moment
// never comes, the child ends with 1.
int killedSaveAt(const std::string& path, const Doc& doc, sys::SaveMoment moment, sys::InPlaceWay way) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    sys::setInPlaceWay(way);
    sys::setArgs({"adapter", path});
    sys::setSaveHook([moment](sys::SaveMoment at) {
      if (at == moment) ::kill(::getpid(), SIGKILL);
    });
    Doc copy = doc;
    (void)Save(&copy);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

std::vector<std::string> undoCopies(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const std::string& name : entries(dir)) {
    if (name.find(".undo-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// A save in place that was killed left its undo copy: the next load acts on
// it only where its proof checks out and the file holds nothing but the
// killed save's own two texts. By clones, by copies, and after the copy was
// named and after the text was in; then another program's change, or a
// copy that is not what it says.
TEST_F(StoreTest, LoadActsOnAKilledSavesUndoCopyOnlyOnProof) {
  const std::string path = dir_.file("state.json");
  const std::string oldText = R"({"items":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})";
  Doc doc;
  doc.flag = true;
  for (int i = 0; i < 16; ++i) doc.items.emplace_back(std::to_string(i + 1));
  std::string newText;
  {
    writeFile(dir_.file("reference.json"), "{}");
    use(dir_.file("reference.json"));
    ASSERT_TRUE(Save(&doc));
    newText = *readFile(dir_.file("reference.json"));
    std::filesystem::remove(dir_.file("reference.json"));
  }
  ASSERT_GT(newText.size(), oldText.size());
  const std::string torn = newText.substr(0, 20) + oldText.substr(20);
  const std::string other = R"({"flag":false})";
  const std::string putBackLine = path + ": the old text of a save that was killed was put back\n";
  const std::string staleLine =
      path + ": a stale undo copy was removed: the file was written by another program since its save was killed\n";
  struct Case {
    const char* name;
    sys::SaveMoment killedAt;
    std::function<void(const std::string& copy)> after;  // what happens to the file or the copy then
    std::string wantFile;                                // the state file once loaded
    bool loads;
    std::string wantLog;  // with "LEFT" for the copy's own name
    bool copyStays;
  };
  const auto tear = [&](const std::string&) { writeFile(path, torn); };
  const Case cases[] = {
      {"killed before the file changed", sys::SaveMoment::wayBackMade, nullptr, oldText, true, "", false},
      {"killed once the text was in", sys::SaveMoment::written, nullptr, newText, true, "", false},
      {"torn: the killed save's two texts", sys::SaveMoment::written, tear, oldText, true, putBackLine, false},
      {"another program wrote the file since", sys::SaveMoment::written,
       [&](const std::string&) { writeFile(path, other); }, other, true, staleLine, false},
      {"another program emptied the file", sys::SaveMoment::written, [&](const std::string&) { writeFile(path, ""); },
       "", false, staleLine, false},
      {"a partial copy", sys::SaveMoment::written,
       [&](const std::string& copy) {
         tear(copy);
         struct stat st {};
         ::stat(copy.c_str(), &st);
         ASSERT_EQ(::truncate(copy.c_str(), st.st_size - 1), 0);
       },
       torn, false, path + ": left alone, not an undo copy this run can prove: LEFT\n", true},
      {"a file of this user's moved onto the copy's name", sys::SaveMoment::written,
       [&](const std::string& copy) {
         tear(copy);
         writeFile(dir_.file("key"), "a secret");
         ::chmod(dir_.file("key").c_str(), 0600);
         std::filesystem::rename(dir_.file("key"), copy);
       },
       torn, false, path + ": left alone, not an undo copy this run can prove: LEFT\n", true},
      {"the proved copy of another file", sys::SaveMoment::written,
       [&](const std::string& copy) {
         // Another file's copy, from a save of it killed the same way,
         // under this file's undo name.
         writeFile(dir_.file("b.json"), oldText);
         std::filesystem::create_hard_link(dir_.file("b.json"), dir_.file("b-link.json"));
         ASSERT_EQ(killedSaveAt(dir_.file("b.json"), doc, sys::SaveMoment::written, sys::InPlaceWay::any), SIGKILL);
         std::filesystem::remove(copy);
         for (const std::string& name : undoCopies(dir_.path())) {
           if (name.starts_with(".b.json")) std::filesystem::rename(dir_.file(name), copy);
         }
         tear(copy);
       },
       torn, false, "", false},
  };
  for (sys::InPlaceWay way : {sys::InPlaceWay::any, sys::InPlaceWay::copies}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (way == sys::InPlaceWay::any ? "" : ", by copies"));
      for (const std::string& name : entries(dir_.path())) std::filesystem::remove(dir_.file(name));
      writeFile(path, oldText);
      std::filesystem::create_hard_link(path, dir_.file("link.json"));
      ASSERT_EQ(killedSaveAt(path, doc, c.killedAt, way), SIGKILL);
      std::vector<std::string> left = undoCopies(dir_.path());
      ASSERT_EQ(left.size(), 1u);
      const std::string copy = dir_.file(left[0]);
      if (c.after) c.after(copy);
      // Without clones the room for the longer text is claimed with spaces
      // before the file's first changed byte: that too is put back.
      const bool tailClaimed = c.killedAt == sys::SaveMoment::wayBackMade && readFile(path)->size() > oldText.size();
      const std::string copyBytes = readFile(copy).value_or("");
      orvale::testing::CapturedLog log;
      use(path);
      Doc loaded;
      auto r = Load(&loaded);
      EXPECT_EQ(bool(r), c.loads) << (r ? "" : r.error().message);
      EXPECT_EQ(readFile(path), c.wantFile);
      EXPECT_EQ(readFile(dir_.file("link.json")), c.wantFile);
      std::string wantLog = tailClaimed ? putBackLine : c.wantLog;
      if (auto at = wantLog.find("LEFT"); at != std::string::npos) wantLog.replace(at, 4, left[0]);
      EXPECT_EQ(log.text(), wantLog);
      EXPECT_EQ(undoCopies(dir_.path()), c.copyStays ? left : std::vector<std::string>{});
      if (c.copyStays) {
        EXPECT_EQ(readFile(copy), copyBytes);
      }
      // Nothing else of the store's is left beside the file.
      for (const std::string& name : entries(dir_.path())) {
        EXPECT_TRUE(name == "state.json" || name == "link.json" || name.starts_with(".b.json") || name == "b.json" ||
                    name == "b-link.json" || (c.copyStays && name == left[0]))
            << name;
      }
    }
  }
}

// A copy a live run holds (locked) is that run's, in the middle of a save
// in place: the load waits for that save to end (the copy gone), or, after
// about two seconds, leaves the copy and reads the file as it is.
TEST_F(StoreTest, LoadWaitsForALiveRunsSaveInPlace) {
  const std::string path = dir_.file("state.json");
  for (bool finishes : {true, false}) {
    SCOPED_TRACE(finishes ? "the save ends" : "the save never ends");
    for (const std::string& name : entries(dir_.path())) std::filesystem::remove(dir_.file(name));
    writeFile(path, R"({"flag":false})");
    std::filesystem::create_hard_link(path, dir_.file("link.json"));
    Doc doc;
    doc.flag = true;
    ASSERT_EQ(killedSaveAt(path, doc, sys::SaveMoment::written, sys::InPlaceWay::any), SIGKILL);
    std::vector<std::string> left = undoCopies(dir_.path());
    ASSERT_EQ(left.size(), 1u);
    writeFile(path, R"({"flag": tr)");
    sys::Fd holder(::open(dir_.file(left[0]).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    std::thread live;
    if (finishes) {
      live = std::thread([&] {  // as a run ends its save: the text in, its copy gone
        ::usleep(200000);
        writeFile(path, R"({"flag":true})");
        std::filesystem::remove(dir_.file(left[0]));
        holder.reset();
      });
    }
    use(path);
    Doc loaded;
    auto r = Load(&loaded);
    if (live.joinable()) live.join();
    if (finishes) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(loaded.flag, true);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "unexpected end of JSON input");
      EXPECT_EQ(readFile(path), R"({"flag": tr)");
    }
    EXPECT_EQ(undoCopies(dir_.path()), finishes ? std::vector<std::string>{} : left);
    holder.reset();
  }
}

// The lines about a killed save's copy wait while the runtime holds them
// (its log is not set up yet), then come in order, once.
TEST_F(StoreTest, KilledSaveLinesWaitForTheLog) {
  const std::string path = dir_.file("state.json");
  writeFile(path, R"({"items":[1,2,3]})");
  std::filesystem::create_hard_link(path, dir_.file("link.json"));
  Doc doc;
  doc.flag = true;
  ASSERT_EQ(killedSaveAt(path, doc, sys::SaveMoment::written, sys::InPlaceWay::any), SIGKILL);
  writeFile(path, R"({"items":[1,2,3]}  )");  // the old text and a claimed tail: put back
  orvale::testing::CapturedLog log;
  use(path);
  holdStoreNotes(true);
  Doc loaded;
  ASSERT_TRUE(Load(&loaded));
  EXPECT_EQ(log.text(), "");
  holdStoreNotes(false);
  EXPECT_EQ(log.text(), path + ": the old text of a save that was killed was put back\n");
  holdStoreNotes(false);
  ASSERT_TRUE(Load(&loaded));
  EXPECT_EQ(log.text(), path + ": the old text of a save that was killed was put back\n");
  EXPECT_EQ(readFile(path), R"({"items":[1,2,3]})");
}

// A JSON string of `n` x's, quotes included.
std::string quotedXs(std::size_t n) {
  std::string quoted(n + 2, 'x');
  quoted.front() = '"';
  quoted.back() = '"';
  return quoted;
}

class RootStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mounts, other users)";
  }
};

// Runs fn in a child process as the unprivileged user 65534; gives its exit code.
template <class F>
int asNobody(F fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(RootStoreTest, UnwritableFileFailsToOpenAndStaysAsItWas) {
  std::string path = dir_.file("state.json");
  writeFile(path, R"({"flag":true})");
  ::chmod(path.c_str(), 0644);
  ::chmod(dir_.path().c_str(), 0777);
  use(path);
  int code = asNobody([&] {
    Doc doc;
    auto r = Save(&doc);
    return !r && r.error().message == "open " + path + ": permission denied" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(path), R"({"flag":true})");
}

TEST_F(RootStoreTest, FileOfAnotherOwnerKeepsOwnerAndBits) {
  std::string path = dir_.file("state.json");
  writeFile(path, "{}");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ::chmod(path.c_str(), 0640);
  use(path);
  Doc doc;
  doc.flag = true;
  ASSERT_TRUE(Save(&doc));
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(path), "{\n  \"flag\": true\n}\n");
}

// A tiny file system that the new text does not fit on: the save fails with
// the device's reason and the old bytes survive, on both save paths.
TEST_F(RootStoreTest, FullFileSystemKeepsTheOldContent) {
  std::string mnt = dir_.file("mnt");
  std::filesystem::create_directory(mnt);
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};

  std::string path = mnt + "/state.json";
  std::string old = R"({"items":["old"]})";
  Doc big;
  big.items.assign(1, json::RawValue(quotedXs(100000)));
  for (bool hardLinked : {false, true}) {
    SCOPED_TRACE(hardLinked ? "written in place" : "replaced through a temporary file");
    writeFile(path, old);
    if (hardLinked) std::filesystem::create_hard_link(path, mnt + "/other.json");
    use(path);
    auto r = Save(&big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "write " + path + ": no space left on device");
    EXPECT_EQ(readFile(path), old);
    std::vector<std::string> expected = {"state.json"};
    if (hardLinked) expected = {"other.json", "state.json"};
    EXPECT_EQ(entries(mnt), expected);
  }

  // A text of several pieces that runs out of room after the first few,
  // written while the next pieces are made.
  std::filesystem::remove(mnt + "/other.json");
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, "size=3m"), 0);
  writeFile(path, old);
  Doc larger;
  larger.items.assign(5, json::RawValue(quotedXs(std::size_t{1} << 20)));
  auto r = Save(&larger);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "write " + path + ": no space left on device");
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(mnt), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace orvale::sdk
