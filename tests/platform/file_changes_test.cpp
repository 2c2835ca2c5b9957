// mavikadm's file transactions on their own: all files in place or none,
// what was replaced given back, what was made removed, a step of the
// rollback that fails named, what is there judged as the platform judges
// it, and nothing left behind by a signal that ends the command.
#include "file_changes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "building_folder.h"
#include "child_process.h"
#include "held_call.h"
#include "test_needs.h"

namespace {

namespace fs = std::filesystem;
using mavikadm::BuildingFolder;
using mavikadm::Changes;
using mavikadm::Folder;
using mavikadm::kLockName;
using mavikadm::kPrivate;
using testing_support::kStrace;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FileChanges : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // The folder `path` of a certificate store, made when it is missing.
  static const Folder& Open(Changes& changes, const std::string& path) {
    std::string fault;
    const Folder* folder = changes.OpenFolders("certificate store", path, 0700, fault);
    if (folder == nullptr) throw std::runtime_error(fault);
    return *folder;
  }

  void Put(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    testing_support::writeFile(Path(name), content);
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

  testing_support::TempDir scratch_;
  std::string root_ = scratch_.path();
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

// Files put in place and not kept are taken back whole: a replaced file
// has its old content again, a new one goes, and so do the folders made
// for them.
TEST_F(FileChanges, WhatWasPlacedAndNotKeptIsTakenBack) {
  Put("a", "old a", 0644);
  const std::map<std::string, std::string> before = Tree();
  Changes changes;
  const Folder& folder = Open(changes, root_);
  EXPECT_EQ(changes.Write(folder, "a", "new a", 0600), "");
  EXPECT_EQ(changes.Write(Open(changes, Path("new/deeper")), "b", "bee", 0600), "");
  EXPECT_EQ(changes.Place(), "");
  EXPECT_EQ(Tree().at("a"), "600 new a");
  EXPECT_EQ(Tree().at("new/deeper/b"), "600 bee");
  EXPECT_EQ(changes.Undo(), "");
  EXPECT_EQ(Tree(), before);
}

// A kill that comes while the work is taken back leaves at worst a
// certificate without its key link, as a store has it without one, never
// a key link without its certificate, which the next certificate stored
// under its name would take up: strace holds the take-back right after its
// first removal, and the test kills it there.
TEST_F(FileChanges, AKillDuringTheTakeBackLeavesNoKeyLinkAlone) {
  NEED_STRACE("to hold the take-back between its removals");
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Changes changes;
    std::string fault;
    const Folder* folder = changes.OpenFolders("certificate store", root_, 0700, fault);
    // Written as add-cert writes them: the key link first.
    if (folder == nullptr || !changes.Write(*folder, "0001-aa.prov", "container=mine\n", 0600).empty() ||
        !changes.Write(*folder, "0001-aa.cer", "certificate", 0600).empty() || !changes.Place().empty())
      _exit(2);
    char byte = 0;
    if (write(ready[1], "x", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
    changes.Undo();
    _exit(0);
  }
  // Ended however the test ends.
  struct Ended {
    pid_t pid;
    ~Ended() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } ended{child};
  close(ready[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the work was not put in place";
  const std::string trace = Path("strace");
  const std::vector<std::string> held = testing_support::holdAt("unlinkat", 1);
  const pid_t tracer = fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    std::vector<std::string> argv{kStrace, "-f", "-qq", "-o", trace, "-e", "trace=unlinkat"};
    argv.insert(argv.end(), held.begin(), held.end());
    argv.insert(argv.end(), {"-p", std::to_string(child)});
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  testing_support::HeldProgram run(tracer, trace);
  // The take-back starts once strace has the child.
  const std::string traced = "TracerPid:\t" + std::to_string(tracer) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
  while (testing_support::readFile("/proc/" + std::to_string(child) + "/status").find(traced) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(write(go[1], "x", 1), 1);
  const bool reached = run.reached();
  kill(child, SIGKILL);
  int status = 0;
  run.endHeld();
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ended.pid = 0;
  ASSERT_TRUE(reached) << run.why();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::map<std::string, std::string> left = Tree();
  left.erase("strace");
  EXPECT_EQ(left, (std::map<std::string, std::string>{{"0001-aa.cer", "600 certificate"}}));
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

// A path with a missing part is walked as the platform follows it, link by
// link, and the missing folders are made where it leads; it keeps the name
// it was given (also a relative one), and what cannot lead to a folder is
// refused with nothing made.
TEST_F(FileChanges, AMissingPathIsWalkedAsThePlatformFollowsIt) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("absolute").c_str()), 0);
  ASSERT_EQ(symlink("real", Path("relative").c_str()), 0);
  ASSERT_EQ(symlink("relative/.", Path("chain").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  Put("file", "");
  struct Case {
    std::string path;
    std::string real;   // where it leads, unless it is refused
    std::string fault;  // of a refusal
  };
  const std::string cannot = "cannot create the folder ";
  const Case cases[] = {
      {Path("absolute/a/b"), Path("real/a/b"), ""},
      {Path("chain/c"), Path("real/c"), ""},
      {Path("real/../d"), Path("d"), ""},
      {"relative/e", Path("real/e"), ""},  // from the working folder
      {Path("new/../f"), "", cannot + Path("new/../f") + ": No such file or directory"},
      {Path("dangling/g"), "", cannot + Path("dangling/g") + ": it is a link to nothing, or went while it was judged"},
      {Path("file/h"), "", cannot + Path("file/h") + ": Not a directory"},
  };
  const fs::path working = fs::current_path();
  fs::current_path(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::map<std::string, std::string> before = Tree();
    Changes changes;
    std::string fault;
    const Folder* folder = changes.OpenFolders("certificate store", c.path, 0700, fault);
    EXPECT_EQ(fault, c.fault);
    if (folder == nullptr) {
      EXPECT_EQ(changes.Undo(), "");
      EXPECT_EQ(Tree(), before);
    } else {
      EXPECT_EQ(folder->path, c.path);
      EXPECT_EQ(folder->real, c.real);
      EXPECT_EQ(changes.Write(*folder, "x", "x", 0600), "");
      EXPECT_EQ(changes.Commit(), "");
      EXPECT_TRUE(fs::is_regular_file(c.real + "/x"));
    }
  }
  fs::current_path(working);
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
  NEED_TO_GIVE_FILES_TO_ANOTHER_ACCOUNT("to make a folder of another account");
  const testing_support::Account other = *testing_support::anotherAccount();
  ASSERT_EQ(mkdir(Path("theirs").c_str(), 0777), 0);
  ASSERT_EQ(chmod(Path("theirs").c_str(), 0777), 0);
  ASSERT_EQ(chown(Path("theirs").c_str(), other.uid, other.gid), 0);
  ASSERT_EQ(symlink(Path("theirs").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(lchown(Path("link").c_str(), other.uid, other.gid), 0);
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

// The lock of a folder is a private file of the caller's in it, made when
// missing, held against every other holder, and removed when the changes
// end, also from a folder they made. What is at its name and could not be
// such a file is refused with its reason, and left as it is.
TEST_F(FileChanges, ALockIsAPrivateFileOfTheCallers) {
  const std::string kept = "; mavikadm takes none but a regular file of its own or root's that only its owner can "
                           "open (remove it: mavikadm makes it anew)";
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> put;  // at the lock's name beforehand
    std::string fault;                                   // "": taken; $LOCK stands for the lock's path
    bool byRoot = false;                                 // put there by root alone, giving it to another account
  };
  const std::optional<testing_support::Account> other = testing_support::anotherAccount();
  // Processes a mark may name: one that runs as mavikadm, one that has
  // ended, and this test, which runs another program under its number.
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t running = fork();
  if (running == 0) {
    close(started[0]);
    if (prctl(PR_SET_NAME, "mavikadm") == 0 && write(started[1], "x", 1) == 1) pause();
    _exit(1);
  }
  struct Ended {
    pid_t pid;
    ~Ended() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } ended{running};
  close(started[1]);
  char byte;
  ASSERT_EQ(read(started[0], &byte, 1), 1);
  close(started[0]);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  auto markedBy = [](pid_t pid) {
    return [pid](const std::string& lock) {
      testing_support::writeFile(lock, "held without a lock by mavikadm, process " + std::to_string(pid) + "\n");
      ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    };
  };
  auto notRunning = [](pid_t pid) {
    return "$LOCK has held off this command for 1 second: it is marked as held by process " + std::to_string(pid) +
           ", and no mavikadm runs as that process on this machine, so a command that was killed left it, unless "
           "one of another machine that shares the file system holds it; remove it when no mavikadm runs";
  };
  const Case cases[] = {
      {"none", [](const std::string&) {}, ""},
      {"one a killed command left",
       [](const std::string& lock) {
         testing_support::writeFile(lock, "");
         ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
       },
       ""},
      {"a link", [](const std::string& lock) { ASSERT_EQ(symlink("elsewhere", lock.c_str()), 0); },
       "the lock file $LOCK is a link" + kept},
      {"a FIFO", [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
       "the lock file $LOCK is not a regular file" + kept},
      {"a folder", [](const std::string& lock) { ASSERT_EQ(mkdir(lock.c_str(), 0700), 0); },
       "the lock file $LOCK is not a regular file" + kept},
      {"a file others can open",
       [](const std::string& lock) {
         testing_support::writeFile(lock, "");
         ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
       },
       "the lock file $LOCK is open to group or others" + kept},
      {"a file of another account",
       [&other](const std::string& lock) {
         testing_support::writeFile(lock, "");
         ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
         ASSERT_EQ(chown(lock.c_str(), other->uid, other->gid), 0);
       },
       "the lock file $LOCK belongs to another user" + kept, true},
      // Its holder could not lock it: that it can be locked now says
      // nothing.
      {"one marked as held without a lock",
       [](const std::string& lock) {
         testing_support::writeFile(lock, "held\n");
         ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
       },
       "another command has held $FOLDER for 1 second: try again when it is done; $LOCK is marked as held by a "
       "command whose file system could not lock it, and one that a killed command left stays: remove it when no "
       "mavikadm runs"},
      // What the mark names: whether that command may still be at work.
      {"one marked by a mavikadm that runs", markedBy(running),
       "another command, mavikadm process " + std::to_string(running) + ", has held $FOLDER for 1 second: try again "
       "when it is done; $LOCK is marked as held by it, since its file system could not lock it"},
      {"one marked by a process that has ended", markedBy(gone),
       notRunning(gone)},
      {"one marked by a process that runs another program", markedBy(getpid()),
       notRunning(getpid())},
  };
  for (const Case& c : cases) {
    if (c.byRoot && !other) continue;
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkdir(Path(c.name).c_str(), 0700), 0);
    const std::string lock = Path(c.name) + "/" + kLockName;
    c.put(lock);
    std::map<std::string, std::string> before = Tree();
    {
      Changes changes;
      const Folder& folder = Open(changes, Path(c.name));
      const std::string fault = changes.Lock(folder, 1);
      std::string expected = c.fault;
      for (const auto& [name, value] : {std::pair{"$LOCK", lock}, std::pair{"$FOLDER", Path(c.name)}})
        for (size_t at = expected.find(name); at != std::string::npos; at = expected.find(name, at + value.size()))
          expected.replace(at, std::string(name).size(), value);
      EXPECT_EQ(fault, expected);
      if (fault.empty()) {
        Changes other;
        EXPECT_EQ(other.Lock(Open(other, Path(c.name)), 0),
                  "another command has held " + Path(c.name) + " for 0 seconds: try again when it is done");
        before.erase(std::string(c.name) + "/" + kLockName);
      }
    }
    EXPECT_EQ(Tree(), before);
  }
  // In a folder the changes made, which goes with it.
  const std::map<std::string, std::string> before = Tree();
  Changes changes;
  EXPECT_EQ(changes.Lock(Open(changes, Path("made/stores")), 1), "");
  EXPECT_EQ(changes.Undo(), "");
  EXPECT_EQ(Tree(), before);
  NEED_TO_GIVE_FILES_TO_ANOTHER_ACCOUNT("for the case of a lock file of another account");
}

// As the root of root's unshare -r, which maps no other id, the tests that
// give a file to another account skip, saying so, and fail under CI; so
// also where that namespace lets no user namespace be made.
TEST_F(FileChanges, TestsSkipWhereAUserNamespaceLacksWhatTheyNeed) {
  NEED_ROOT("to make a user namespace");
  NEED_USER_NAMESPACE_MAPPING_ROOT("to run tests in one");
  testing_support::expectSkippedWhereUid65534IsUnmapped(
      {"FileChanges.FoldersOfAnotherAccountAreNotEntered", "FileChanges.ALockIsAPrivateFileOfTheCallers"});
}

// A container is built in a folder of its own and renamed into place,
// never over another, and stays there only once it is kept.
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
  {
    BuildingFolder building;
    ASSERT_EQ(building.Make(*folder), "");
    EXPECT_EQ(building.Write("meta", reinterpret_cast<const unsigned char*>("pin=no\n"), 7), "");
    EXPECT_EQ(building.MoveTo("k"), "");
    EXPECT_TRUE(fs::is_regular_file(Path("k/meta")));
  }
  EXPECT_EQ(Tree(), before);
  BuildingFolder building;
  ASSERT_EQ(building.Make(*folder), "");
  EXPECT_EQ(building.Write("meta", reinterpret_cast<const unsigned char*>("pin=no\n"), 7), "");
  EXPECT_EQ(building.MoveTo("k"), "");
  building.Keep();
  EXPECT_EQ(building.Undo(), "");
  std::map<std::string, std::string> expected = before;
  expected["k"] = "folder";
  expected["k/meta"] = "600 pin=no\n";
  EXPECT_EQ(Tree(), expected);
}

// What a killed command left as it built a container goes with the next
// container made in that folder: each building folder nobody holds, with
// the container files in it. One that a running command holds, a link, a
// name that mavikadm never gives, and what else is in a building folder
// are left; a building folder that therefore stays is named.
TEST_F(FileChanges, LeftoversOfAKilledBuildGoAndNothingElse) {
  Changes changes;
  const Folder& keys = Open(changes, root_);
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    BuildingFolder building;
    const bool built = building.Make(keys).empty() &&
                       building.Write("private.p8", reinterpret_cast<const unsigned char*>("key"), 3).empty();
    _exit(built ? 0 : 1);  // undoing nothing
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::map<std::string, std::string> left = Tree();
  ASSERT_EQ(left.size(), 2u);

  BuildingFolder running;
  ASSERT_EQ(running.Make(keys), "");
  EXPECT_EQ(running.Write("private.p8", reinterpret_cast<const unsigned char*>("key"), 3), "");
  ASSERT_EQ(mkdir(Path(".new-container.ABCDEF").c_str(), 0700), 0);
  Put(".new-container.ABCDEF/private.p8", "key");
  Put(".new-container.ABCDEF/other", "");
  ASSERT_EQ(mkdir(Path(".new-container.abcd").c_str(), 0700), 0);
  Put(".new-container.abcd/private.p8", "key");
  ASSERT_EQ(mkdir(Path("target").c_str(), 0700), 0);
  Put("target/private.p8", "key");
  ASSERT_EQ(symlink(Path("target").c_str(), Path(".new-container.Linked").c_str()), 0);
  std::map<std::string, std::string> expected = Tree();
  for (const auto& entry : left) expected.erase(entry.first);
  expected.erase(".new-container.ABCDEF/private.p8");

  EXPECT_EQ(BuildingFolder::RemoveLeftovers(keys),
            std::vector<std::string>{"cannot remove the folder " + Path(".new-container.ABCDEF") +
                                     ", left by a command that was killed: Directory not empty"});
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
