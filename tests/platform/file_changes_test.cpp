// mavikadm's file transactions on their own: all files in place or none,
// what was replaced given back, what was made removed, a step of the
// rollback that fails named, what is there judged as the platform judges
// it, and nothing left behind by a signal that ends the command.
#include "file_changes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using mavikadm::BuildingFolder;
using mavikadm::Changes;
using mavikadm::Folder;
using mavikadm::kPrivate;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FileChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file-changes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // The folder `path` of a certificate store, made when it is missing.
  static const Folder& Open(Changes& changes, const std::string& path) {
    std::string fault;
    const Folder* folder = changes.OpenFolders("certificate store", path, 0700, fault);
    if (folder == nullptr) throw std::runtime_error(fault);
    return *folder;
  }

  void Put(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }

  // Every entry below the root: a file's mode and content, a folder, a
  // link's target, anything else as such.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
      const fs::file_status status = entry.symlink_status();
      std::ostringstream state;
      if (fs::is_symlink(status)) {
        state << "link " << fs::read_symlink(entry.path()).string();
      } else if (fs::is_directory(status)) {
        state << "folder";
      } else if (fs::is_regular_file(status)) {
        std::ifstream file(entry.path(), std::ios::binary);
        state << std::oct << static_cast<unsigned>(status.permissions()) << " " << file.rdbuf();
      } else {
        state << "other";
      }
      tree[fs::relative(entry.path(), root_).string()] = state.str();
    }
    return tree;
  }

  std::string root_;
};

TEST_F(FileChanges, CommitPutsEveryFileInPlaceAndLeavesNothingElse) {
  Put("a", "old a", 0644);
  Put("same", "same");
  Changes changes;
  const Folder& folder = Open(changes, root_);
  const Folder& made = Open(changes, Path("new/deeper"));
  EXPECT_EQ(changes.Write(folder, "a", "new a", 0600), "");
  EXPECT_EQ(changes.Write(folder, "b", "bee", 0644), "");
  EXPECT_EQ(changes.Write(folder, "same", "same", 0600), "");  // left alone
  EXPECT_EQ(changes.Write(made, "c", "sea", 0600), "");
  EXPECT_EQ(changes.Commit(), "");
  EXPECT_EQ(changes.Undo(), "");  // nothing is undone after a commit
  const std::map<std::string, std::string> expected{{"a", "600 new a"},    {"b", "644 bee"},
                                                    {"same", "600 same"},  {"new", "folder"},
                                                    {"new/deeper", "folder"}, {"new/deeper/c", "600 sea"}};
  EXPECT_EQ(Tree(), expected);
}

// The third rename fails (a folder is in the way): the file the first
// replaced has its old content back, the second is taken back, the third
// never appears, and the folders made go.
TEST_F(FileChanges, AFailingRenameTakesBackWhatWasPlaced) {
  Put("a", "old a");
  const std::map<std::string, std::string> before = Tree();
  std::string fault;
  {
    Changes changes;
    const Folder& folder = Open(changes, root_);
    const Folder& made = Open(changes, Path("new/deeper"));
    EXPECT_EQ(changes.Write(made, "first", "1", 0600), "");
    EXPECT_EQ(changes.Write(folder, "a", "new a", 0600), "");
    EXPECT_EQ(changes.Write(folder, "b", "bee", 0600), "");
    EXPECT_EQ(changes.Write(folder, "c", "sea", 0600), "");
    ASSERT_EQ(mkdir(Path("b").c_str(), 0700), 0);
    Put("b/inside", "");
    fault = changes.Commit();
  }
  EXPECT_TRUE(Contains(fault, "cannot put " + Path("b") + " in place: ")) << fault;
  EXPECT_FALSE(Contains(fault, "; ")) << fault;  // every step of the rollback went
  std::map<std::string, std::string> expected = before;
  expected["b"] = "folder";
  expected["b/inside"] = "600 ";
  EXPECT_EQ(Tree(), expected);
}

// What cannot be undone is named after the failure: here the folder made
// holds a file someone else put there.
TEST_F(FileChanges, AStepOfTheRollbackThatFailsIsNamed) {
  Changes changes;
  EXPECT_EQ(changes.Write(Open(changes, Path("made")), "x", "x", 0600), "");
  ASSERT_EQ(mkdir(Path("made/x").c_str(), 0700), 0);
  Put("made/x/other", "");
  const std::string fault = changes.Commit();
  EXPECT_TRUE(Contains(fault, "cannot put " + Path("made/x") + " in place: ")) << fault;
  EXPECT_TRUE(Contains(fault, "; cannot remove the folder " + Path("made") + ": Directory not empty")) << fault;
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"made", "folder"}, {"made/x", "folder"},
                                                        {"made/x/other", "600 "}}));

  Changes later;
  Open(later, Path("new"));
  Put("new/other", "");
  EXPECT_EQ(later.Undo(), "; cannot remove the folder " + Path("new") + ": Directory not empty");
}

// A file at the name is read as the platform reads it before it is
// compared or replaced: one the platform refuses refuses the write, and
// nothing opened can block.
TEST_F(FileChanges, WhatIsThereIsJudgedAsThePlatformJudgesIt) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Put("open", "same", 0606);
  Put("target", "same", 0666);
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  const std::map<std::string, std::string> before = Tree();
  struct Case {
    const char* name;
    std::string fault;
  };
  const Case cases[] = {
      {"fifo", "certificate store refused: " + Path("fifo") + " is not a regular file; the platform reads nothing"},
      {"open", "certificate store refused: " + Path("open") + " is writable by group or others; the platform reads "
               "nothing from there (chmod go-w " + Path("open") + ")"},
      {"link", "certificate store refused: " + Path("target") + " is writable by group or others"},
  };
  for (const Case& c : cases) {
    Changes changes;
    EXPECT_TRUE(Contains(changes.Write(Open(changes, root_), c.name, "same", 0600), c.fault)) << c.name;
  }
  EXPECT_EQ(Tree(), before);
}

// A folder on the way that another account put there, or a link it owns,
// is refused as the platform refuses it, never entered.
TEST_F(FileChanges, FoldersOfAnotherAccountAreNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another account";
  ASSERT_EQ(mkdir(Path("theirs").c_str(), 0777), 0);
  ASSERT_EQ(chmod(Path("theirs").c_str(), 0777), 0);
  ASSERT_EQ(chown(Path("theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(Path("theirs").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(lchown(Path("link").c_str(), 65534, 65534), 0);
  const std::map<std::string, std::string> before = Tree();
  Changes changes;
  std::string fault;
  EXPECT_EQ(changes.OpenFolder(Open(changes, root_), "theirs", 0700, fault), nullptr);
  EXPECT_EQ(fault, "certificate store refused: " + Path("theirs") +
                       " belongs to another user; the platform reads nothing from there (make it yours or root's, "
                       "or choose a path that is)");
  EXPECT_EQ(changes.OpenFolders("certificate store", Path("link/stores"), 0700, fault), nullptr);
  EXPECT_TRUE(Contains(fault, Path("link") + " is a link that belongs to another user")) << fault;
  EXPECT_EQ(Tree(), before);
}

// A container is built in a folder of its own and renamed into place,
// never over another.
TEST_F(FileChanges, ABuildingFolderGoesInPlaceWholeOrNotAtAll) {
  ASSERT_EQ(mkdir(Path("taken").c_str(), 0700), 0);
  const std::map<std::string, std::string> before = Tree();
  Changes changes;
  std::string fault;
  const Folder* folder = changes.OpenFolders("key container", root_, 0700, fault);
  ASSERT_NE(folder, nullptr) << fault;
  {
    BuildingFolder building;
    ASSERT_EQ(building.Make(*folder), "");
    EXPECT_TRUE(fs::is_directory(Path(building.name())));
    EXPECT_EQ(building.Write("private.p8", reinterpret_cast<const unsigned char*>("key"), 3), "");
    EXPECT_EQ(building.MoveTo("taken"), "the container exists already: " + Path("taken"));
  }
  EXPECT_EQ(Tree(), before);
  BuildingFolder building;
  ASSERT_EQ(building.Make(*folder), "");
  EXPECT_EQ(building.Write("meta", reinterpret_cast<const unsigned char*>("pin=no\n"), 7), "");
  EXPECT_EQ(building.MoveTo("k"), "");
  EXPECT_EQ(building.Undo(), "");
  std::map<std::string, std::string> expected = before;
  expected["k"] = "folder";
  expected["k/meta"] = "600 pin=no\n";
  EXPECT_EQ(Tree(), expected);
}

// A signal that ends the command removes the temporary files, the
// building folder with what is in it, and the folders made, and then ends
// the process as it would have.
TEST_F(FileChanges, ASignalThatEndsTheCommandLeavesNothing) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Changes changes;
      std::string fault;
      const Folder* made = changes.OpenFolders("key container", Path("keys/user"), 0700, fault);
      if (made == nullptr || !changes.Write(*made, "file", "content", 0600).empty()) _exit(2);
      BuildingFolder building;
      if (!building.Make(*made).empty() ||
          !building.Write("private.p8", reinterpret_cast<const unsigned char*>("key"), 3).empty())
        _exit(3);
      raise(signal);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{})) << signal;
  }
}

}  // namespace
