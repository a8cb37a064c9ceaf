#include "output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace ktl {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ktl_output_file_test_" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void put(const char* name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // The names in the folder, sorted and joined by spaces, with the unique part of a temporary
  // name cut off: "a.csv a.csv.partial".
  std::string names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      for (const char* kind : {".partial-", ".previous-"}) {
        const auto at = name.find(kind);
        if (at != std::string::npos) name = name.substr(0, at + std::strlen(kind) - 1);
      }
      found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    std::string joined;
    for (const std::string& name : found) joined += (joined.empty() ? "" : " ") + name;
    return joined;
  }

  fs::path dir_;
};

TEST_F(OutputFileTest, AppearsUnderItsNameOnlyOnCommit) {
  const std::string final = path("out.jsonl");
  {
    std::ofstream old(final);
    old << "an earlier run\n";
  }
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(final, &error)) << error;
  ASSERT_TRUE(file.write("line 1\n"));
  ASSERT_TRUE(file.write("line 2\n"));
  EXPECT_EQ(file.temporaryPath().rfind(final + ".partial-", 0), 0u) << file.temporaryPath();
  EXPECT_TRUE(fs::exists(file.temporaryPath()));
  EXPECT_EQ(read(final), "an earlier run\n");
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_EQ(read(final), "line 1\nline 2\n");
  EXPECT_EQ(names(), "out.jsonl");
}

// Past kWriteBackBytes the file is handed on to be put on disk while it is written: every byte
// still lands once, in order, across pieces that straddle the hand-over points.
TEST_F(OutputFileTest, KeepsEveryByteWhileHandingTheFileOn) {
  const std::string final = path("long.jsonl");
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(final, &error)) << error;
  std::string expected;
  std::string piece;
  for (std::size_t i = 0; expected.size() < 2 * kWriteBackBytes + 12345; ++i) {
    piece.assign(1000 + i % 70000, static_cast<char>('a' + i % 26));
    piece.back() = '\n';
    ASSERT_TRUE(file.write(piece));
    expected += piece;
  }
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_TRUE(read(final) == expected) << "the file holds " << read(final).size() << " bytes";
}

TEST_F(OutputFileTest, AnUncommittedFileLeavesNothingBehind) {
  const std::string final = path("out.csv");
  {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open(final, &error)) << error;
    file.write("half a run");
  }
  EXPECT_EQ(names(), "");
}

TEST_F(OutputFileTest, SaysWhyItCannotOpen) {
  OutputFile file;
  std::string error;
  EXPECT_FALSE(file.open(path("no/such/folder/out.csv"), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_NE(error.find("folder exists"), std::string::npos) << error;
}

// A rename would replace the link, or the device, instead of writing to what it names.
TEST_F(OutputFileTest, WritesThroughLinksAndIntoDevices) {
  const std::string target = path("target.jsonl");
  const std::string link = path("link.jsonl");
  fs::create_symlink(target, link);
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(link, &error)) << error;
  ASSERT_TRUE(file.write("through the link\n"));
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "through the link\n");

  OutputFile device;
  ASSERT_TRUE(device.open("/dev/null", &error)) << error;
  ASSERT_TRUE(device.write("discarded\n"));
  ASSERT_TRUE(device.commit(&error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists("/dev/null.partial"));

  OutputFile folder;
  EXPECT_FALSE(folder.open(dir_.string(), &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

// Every link of a chain is followed: a -> b -> c writes c, and both links stay links.
TEST_F(OutputFileTest, FollowsEveryLinkOfAChain) {
  fs::create_symlink("b", path("a"));
  fs::create_symlink("c", path("b"));
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(path("a"), &error)) << error;
  EXPECT_EQ(file.target(), path("c"));
  ASSERT_TRUE(file.write("through two links\n"));
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_TRUE(fs::is_symlink(path("a")));
  EXPECT_TRUE(fs::is_symlink(path("b")));
  EXPECT_EQ(read(path("c")), "through two links\n");

  fs::create_symlink("loop2", path("loop1"));
  fs::create_symlink("loop1", path("loop2"));
  OutputFile loop;
  EXPECT_FALSE(loop.open(path("loop1"), &error));
  EXPECT_NE(error.find("chain of more than"), std::string::npos) << error;
}

// A link planted where a temporary file goes is never written through: a new file is only
// ever created, never opened.
TEST_F(OutputFileTest, NeverWritesThroughAPlantedLink) {
  put("victim.txt", "keep me\n");
  fs::create_symlink("victim.txt", path("out.jsonl.partial"));
  fs::create_symlink("absent.txt", path("dangling"));
  std::string error;
  for (const char* planted : {"out.jsonl.partial", "dangling"}) {
    EXPECT_EQ(createNewFile(path(planted), false, &error), nullptr) << planted;
  }
  EXPECT_FALSE(fs::exists(path("absent.txt")));
  OutputFile file;
  ASSERT_TRUE(file.open(path("out.jsonl"), &error)) << error;
  ASSERT_TRUE(file.write("answers\n"));
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_EQ(read(path("victim.txt")), "keep me\n");
  EXPECT_EQ(read(path("out.jsonl")), "answers\n");
}

// Two runs writing one output never share a temporary file.
TEST_F(OutputFileTest, TwoWritersOfOneNameWriteApart) {
  OutputFile first, second;
  std::string error;
  ASSERT_TRUE(first.open(path("out.jsonl"), &error)) << error;
  ASSERT_TRUE(second.open(path("out.jsonl"), &error)) << error;
  EXPECT_NE(first.temporaryPath(), second.temporaryPath());
  first.write("first\n");
  second.write("second\n");
  ASSERT_TRUE(second.commit(&error)) << error;
  ASSERT_TRUE(first.commit(&error)) << error;
  EXPECT_EQ(read(path("out.jsonl")), "first\n");
  EXPECT_EQ(names(), "out.jsonl");
}

#if !defined(_WIN32)
TEST_F(OutputFileTest, OwnerOnlyFilesHaveMode0600) {
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open(path("plain.csv"), &error, true)) << error;
  file.write("secret,reference\n");
  ASSERT_TRUE(file.commit(&error)) << error;
  struct stat info;
  ASSERT_EQ(::stat(path("plain.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A termination signal removes the temporary file, and the process still ends by the signal.
TEST_F(OutputFileTest, TerminationSignalsRemoveTemporaryFiles) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          OutputFile file;
          std::string error;
          if (!file.open(path("out.csv"), &error)) std::_Exit(1);
          file.write("half a run");
          std::raise(sig);
          std::_Exit(1);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(names(), "") << "signal " << sig;
  }
}
#endif

// A set of outputs whose final names hold "old" (b.csv has none before) and whose new files
// hold "new", put in place with the fault given.
class OutputSetTest : public OutputFileTest {
 protected:
  static constexpr const char* kNames[] = {"a.csv", "b.csv", "c.csv"};

  SetState commitSet(const CommitFault& fault, std::string* error) {
    put("a.csv", "old");
    put("c.csv", "old");
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<OutputFile*> set;
    for (const char* name : kNames) {
      files.push_back(std::make_unique<OutputFile>());
      EXPECT_TRUE(files.back()->open(path(name), error)) << *error;
      files.back()->write("new");
      set.push_back(files.back().get());
    }
    return commitOutputSet(set, error, fault);
  }
  // What the final names hold: "old", "new", "-" for a missing file, joined by spaces.
  std::string contents() const {
    std::string shown;
    for (const char* name : kNames) {
      const bool present = fs::exists(path(name));
      shown += std::string(shown.empty() ? "" : " ") + (present ? read(path(name)) : "-");
    }
    return shown;
  }
};

// A failure at any step leaves the old set whole, or (when even the undoing fails) the final
// names that could not be restored missing, never a mix of old and new.
TEST_F(OutputSetTest, NeverLeavesAMixOfOldAndNew) {
  struct Case {
    CommitStep step;
    std::size_t index;
    bool restoreFails;
    SetState state;
    const char* contents;
    const char* names;
  };
  const Case kCases[] = {
      {CommitStep::MoveAside, 0, false, SetState::Unchanged, "old - old", "a.csv c.csv"},
      {CommitStep::MoveAside, 2, false, SetState::Unchanged, "old - old", "a.csv c.csv"},
      {CommitStep::Place, 0, false, SetState::Unchanged, "old - old", "a.csv c.csv"},
      {CommitStep::Place, 1, false, SetState::Unchanged, "old - old", "a.csv c.csv"},
      {CommitStep::Place, 2, false, SetState::Unchanged, "old - old", "a.csv c.csv"},
      {CommitStep::Place, 2, true, SetState::Incomplete, "- - -", "a.csv.previous c.csv.previous"},
      {CommitStep::Restore, 0, false, SetState::Committed, "new new new", "a.csv b.csv c.csv"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(c.step) << " of file " << c.index
                                    << (c.restoreFails ? ", undoing fails" : ""));
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    const CommitFault fault = [&c](CommitStep step, std::size_t index) {
      if (step == CommitStep::Restore) return !c.restoreFails;
      return !(step == c.step && index == c.index);
    };
    std::string error;
    EXPECT_EQ(commitSet(fault, &error), c.state) << error;
    EXPECT_EQ(contents(), c.contents);
    EXPECT_EQ(names(), c.names);
    if (c.state == SetState::Incomplete) {
      EXPECT_NE(error.find("incomplete"), std::string::npos) << error;
      EXPECT_NE(error.find("a.csv.previous-"), std::string::npos) << error;
    }
  }
}

// A process killed at any step of putting the set in place leaves the old set, the new set,
// or final names missing (their old files under temporary names), never a mix.
TEST_F(OutputSetTest, AKillAtAnyStepLeavesNoMix) {
  for (const CommitStep kill : {CommitStep::MoveAside, CommitStep::Place}) {
    for (std::size_t at = 0; at < 3; ++at) {
      if (kill == CommitStep::MoveAside && at == 1) continue;  // b.csv has nothing to move
      SCOPED_TRACE(testing::Message()
                   << "killed at step " << static_cast<int>(kill) << " of " << at);
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
      const CommitFault fault = [kill, at](CommitStep step, std::size_t index) {
        if (step == kill && index == at) std::_Exit(9);
        return true;
      };
      EXPECT_EXIT(
          {
            std::string error;
            commitSet(fault, &error);
            std::_Exit(0);
          },
          testing::ExitedWithCode(9), "");
      const std::string now = contents();
      const bool mixed =
          now.find("old") != std::string::npos && now.find("new") != std::string::npos;
      EXPECT_FALSE(mixed) << now;
      EXPECT_NE(now.find('-'), std::string::npos) << now;
    }
  }
}

#if !defined(_WIN32)
// One folder named in several ways is locked once: a second lock on it would wait for the first
// for ever. The set is committed in a child that an alarm ends should it wait.
TEST_F(OutputSetTest, LocksAFolderNamedInSeveralWaysOnce) {
  fs::create_directory_symlink(dir_, dir_ / "link");
  const std::string spellings[] = {path("a.csv"), (dir_ / "." / "b.csv").string(),
                                   (dir_ / "link" / "c.csv").string()};
  EXPECT_EXIT(
      {
        alarm(20);
        std::vector<std::unique_ptr<OutputFile>> files;
        std::vector<OutputFile*> set;
        std::string error;
        for (const std::string& name : spellings) {
          files.push_back(std::make_unique<OutputFile>());
          if (!files.back()->open(name, &error)) std::_Exit(2);
          files.back()->write("new");
          set.push_back(files.back().get());
        }
        std::_Exit(commitOutputSet(set, &error) == SetState::Committed ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(contents(), "new new new");
}
#endif

}  // namespace
}  // namespace ktl
