// Output files and folders: made anew and never through a link, staged in a
// private folder and moved into place whole or not at all, the user's
// folder kept as it is; and the claim that makes exports take turns.
#include "output/safe-output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "load-helpers.h"

namespace {

namespace fs = std::filesystem;
using load_helpers::TempDir;

// A folder's entries, without following links: a file's text, "-> TARGET"
// for a link, "/" for a folder.
using Tree = std::map<std::string, std::string>;

// Reads the whole file in binary and follows links, as opening a path does. A file that cannot be
// opened gives an empty string, so a missing file shows up as a mismatch only where some text is
// expected.
std::string read_text(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// The map's keys are paths relative to `dir`, such as "out/image.json", so one comparison checks
// names, kinds and contents, and any stray entry makes it fail. The iterator does not descend into
// linked folders.
Tree tree(const fs::path &dir) {
  Tree t;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().lexically_relative(dir).string();
    // Links have to be tested first: is_directory() looks at a link's target, so a link to a
    // folder would otherwise be listed as "/", and a dangling one would be read as an empty file.
    if (e.is_symlink())
      t[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      t[name] = "/";
    else
      t[name] = read_text(e.path());
  }
  return t;
}

// rfind with position 0 tests for a prefix: "layer-002.png" matches and "notes.txt" does not.
// commit() gets this function to tell an export's files from the user's own.
bool is_export_file(const std::string &name) { return name == "image.json" || name.rfind("layer-", 0) == 0; }

// Gives 0 when the path cannot be examined. Two equal inodes, one taken before and one after a
// commit, show that a folder is the same one and not a copy under the same name.
ino_t inode(const fs::path &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// lstat() describes a link itself and not its target. The mask drops the file type bits, so the
// result compares directly with octal permissions such as 0750.
mode_t mode_of(const fs::path &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Stages `files` for `destination` and commits them.
abrlayers::Status stage_and_commit(const fs::path &destination, const Tree &files, bool earlier) {
  abrlayers::safe_output::Staging s;
  abrlayers::Status e = s.begin(destination.string());
  if (!e.ok()) return e;
  for (const auto &[name, text] : files) {
    e = abrlayers::safe_output::write_new(s.path(name), text);
    if (!e.ok()) return e;
  }
  return s.commit({.is_export_file = is_export_file, .earlier = earlier, .last = "image.json"});
}

TEST(SafeOutputTest, NewFilesAreNeverWrittenThroughLinksNorOverExistingFiles) {
  TempDir dir;
  fs::path d = dir.path();
  write_text(d / "there", "mine");
  fs::create_symlink("target", d / "dangling");
  fs::create_symlink("there", d / "link");
  for (const char *name : {"there", "dangling", "link"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(abrlayers::safe_output::create((d / name).string()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(abrlayers::safe_output::write_new((d / name).string(), "new").ok());
  }
  EXPECT_EQ(tree(d), (Tree{{"there", "mine"}, {"dangling", "-> target"}, {"link", "-> there"}}));
  EXPECT_TRUE(abrlayers::safe_output::write_new((d / "fresh").string(), "new").ok());
  EXPECT_EQ(read_text(d / "fresh"), "new");
  EXPECT_EQ(mode_of(d / "fresh"), abrlayers::safe_output::file_mode());
}

TEST(SafeOutputTest, StagingIntoANewFolderIsOneRename) {
  TempDir dir;
  fs::path d = dir.path(), dest = d / "out";
  abrlayers::safe_output::Staging s;
  ASSERT_TRUE(s.begin(dest.string()).ok());
  ASSERT_TRUE(abrlayers::safe_output::write_new(s.path("layer-000.png"), "a").ok());
  ASSERT_TRUE(abrlayers::safe_output::write_new(s.path("image.json"), "{}").ok());
  // Meanwhile nothing is at the destination; the staging folder is hidden
  // beside it and private.
  EXPECT_FALSE(fs::exists(dest));
  ASSERT_EQ(std::distance(fs::directory_iterator(d), {}), 1);
  fs::path staged = fs::directory_iterator(d)->path();
  EXPECT_EQ(staged.filename().string().rfind(".abrlayers-", 0), 0u) << staged;
  EXPECT_EQ(mode_of(staged), 0700u);
  ino_t staged_inode = inode(staged);
  ASSERT_TRUE(s.commit({.is_export_file = is_export_file, .earlier = false, .last = "image.json"}).ok());
  EXPECT_EQ(tree(d), (Tree{{"out", "/"}, {"out/layer-000.png", "a"}, {"out/image.json", "{}"}}));
  EXPECT_EQ(inode(dest), staged_inode);
  EXPECT_EQ(mode_of(dest), abrlayers::safe_output::folder_mode());
}

// A folder that is there already stays the user's: the files are moved
// into it, never the folder replaced.
TEST(SafeOutputTest, StagingIntoAFolderThatIsThereMovesTheFilesIn) {
  // One layer more than the new export has. With `earlier` set, layer-002.png has to disappear, or
  // the folder would mix two exports, while notes.txt, which is no export file, has to stay.
  const Tree earlier_export = {{"image.json", "old"},
                               {"layer-000.png", "old 0"},
                               {"layer-001.png", "old 1"},
                               {"layer-002.png", "old 2"},
                               {"notes.txt", "mine"}};
  const Tree new_export = {{"image.json", "new"}, {"layer-000.png", "new 0"}, {"layer-001.png", "new 1"}};
  struct Case {
    const char *what;
    // In the notation of tree(): "/" makes a folder, "-> TARGET" a link, and other text a file
    // with that content.
    Tree before;
    bool earlier;  // --force
    // A part of the expected message. Empty means that the commit succeeds, and only then is
    // `after` compared; a failed commit must leave the folder as it was.
    std::string error;
    Tree after;  // when it moved
  };
  Tree with_link = earlier_export;
  with_link.erase("layer-001.png");
  with_link["layer-001.png"] = "-> ../outside";
  const Case cases[] = {
      {"empty", {}, false, "", new_export},
      {"an earlier export replaced",
       earlier_export,
       true,
       "",
       {{"image.json", "new"}, {"layer-000.png", "new 0"}, {"layer-001.png", "new 1"}, {"notes.txt", "mine"}}},
      {"a link replaced, never written through",
       with_link,
       true,
       "",
       {{"image.json", "new"}, {"layer-000.png", "new 0"}, {"layer-001.png", "new 1"}, {"notes.txt", "mine"}}},
      {"an earlier export without --force", earlier_export, false, "another export was written into", {}},
      {"a folder in the way", {{"layer-001.png", "/"}, {"image.json", "old"}}, true, "Is a directory", {}},
      {"a link of an export's name without --force",
       {{"layer-001.png", "-> ../outside"}},
       false,
       "another export was written into",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path d = dir.path(), dest = d / "out";
    fs::create_directory(dest);
    // An explicit mode, compared again after the commit, to show that moving files in leaves the
    // folder's permissions alone.
    fs::permissions(dest, fs::perms(0750));
    // The target of the "../outside" links, which resolve from inside `dest` to this file. Its
    // text would change if a staged file were written through such a link.
    write_text(d / "outside", "outside");
    for (const auto &[name, text] : c.before) {
      if (text == "/")
        fs::create_directory(dest / name);
      else if (text.rfind("-> ", 0) == 0)
        fs::create_symlink(text.substr(3), dest / name);
      else
        write_text(dest / name, text);
    }
    // The folder's identity and contents are recorded before the commit; the contents serve the
    // failing cases, the inode both kinds.
    ino_t before = inode(dest);
    Tree before_tree = tree(dest);
    abrlayers::Status e = stage_and_commit(dest, new_export, c.earlier);
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(tree(dest), c.after);
    } else {
      EXPECT_FALSE(e.ok());
      EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
      // With a folder in the way of layer-001.png, even the old image.json has to be there still:
      // a refused commit may not leave the export half replaced.
      EXPECT_EQ(tree(dest), before_tree);
    }
    EXPECT_EQ(inode(dest), before);
    EXPECT_EQ(mode_of(dest), 0750u);
    EXPECT_EQ(read_text(d / "outside"), "outside");
    // Nothing staged is left, whatever the outcome.
    EXPECT_EQ(std::distance(fs::directory_iterator(d), {}), 2);
  }
}

TEST(SafeOutputTest, StagingThatIsNotCommittedLeavesNothing) {
  TempDir dir;
  fs::path d = dir.path();
  {
    abrlayers::safe_output::Staging s;
    ASSERT_TRUE(s.begin((d / "out").string()).ok());
    ASSERT_TRUE(abrlayers::safe_output::write_new(s.path("layer-000.png"), "a").ok());
    fs::create_directory(s.path("sub"));
    fs::create_symlink(d, s.path("link"));  // removed, never followed
  }
  EXPECT_TRUE(fs::is_empty(d));
  // A file where the destination should be: refused, nothing left.
  write_text(d / "out", "a file");
  EXPECT_NE(stage_and_commit(d / "out", {{"image.json", "new"}}, true).message().find("not a folder"),
            std::string::npos);
  EXPECT_EQ(tree(d), (Tree{{"out", "a file"}}));
}

TEST(SafeOutputTest, TempFileReplacesItsDestinationOnlyWhenCommitted) {
  TempDir dir;
  fs::path d = dir.path();
  write_text(d / "outside.png", "outside");
  fs::create_symlink("outside.png", d / "link.png");
  write_text(d / "kept.png", "old");
  fs::permissions(d / "kept.png", fs::perms(0640));
  {
    abrlayers::safe_output::TempFile t;
    ASSERT_TRUE(t.open((d / "kept.png").string()).ok());
    fputs("new", t.stream());
    EXPECT_EQ(read_text(d / "kept.png"), "old");
  }  // not committed
  EXPECT_EQ(tree(d), (Tree{{"outside.png", "outside"}, {"link.png", "-> outside.png"}, {"kept.png", "old"}}));
  for (const char *name : {"kept.png", "link.png", "new.png"}) {
    SCOPED_TRACE(name);
    abrlayers::safe_output::TempFile t;
    ASSERT_TRUE(t.open((d / name).string()).ok());
    fputs("new", t.stream());
    EXPECT_TRUE(t.commit().ok());
  }
  EXPECT_EQ(tree(d), (Tree{{"outside.png", "outside"}, {"link.png", "new"}, {"kept.png", "new"}, {"new.png", "new"}}));
  EXPECT_EQ(mode_of(d / "kept.png"), 0640u);  // a file replaced keeps its permissions
  EXPECT_EQ(mode_of(d / "new.png"), abrlayers::safe_output::file_mode());
  // A folder at the destination: the error, and no temporary file left.
  fs::create_directory(d / "folder.png");
  abrlayers::safe_output::TempFile t;
  ASSERT_TRUE(t.open((d / "folder.png").string()).ok());
  abrlayers::Status committed = t.commit();
  EXPECT_FALSE(committed.ok());
  EXPECT_EQ(committed.message(), strerror(EISDIR));
  EXPECT_EQ(std::distance(fs::directory_iterator(d), {}), 5);
  // Existing::keep: what appeared at the destination meanwhile, a file or
  // a dangling link, stays; a destination still free is written.
  fs::create_symlink("absent", d / "dangling.png");
  for (const char *name : {"kept.png", "dangling.png", "free.png"}) {
    SCOPED_TRACE(name);
    const Tree before = tree(d);
    abrlayers::safe_output::TempFile k;
    ASSERT_TRUE(k.open((d / name).string()).ok());
    fputs("newer", k.stream());
    abrlayers::Status s = k.commit(abrlayers::safe_output::Existing::keep);
    if (std::string(name) == "free.png") {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(read_text(d / name), "newer");
    } else {
      EXPECT_EQ(s.message(), strerror(EEXIST));
      EXPECT_EQ(tree(d), before);  // nothing replaced, nothing left beside it
    }
  }
}

TEST(SafeOutputTest, MadeFoldersGoAgainUnlessKept) {
  TempDir dir;
  fs::path d = dir.path();
  {
    abrlayers::safe_output::MadeFolders m;
    ASSERT_TRUE(m.make((d / "a/b/c").string()).ok());
    EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
  }
  EXPECT_TRUE(fs::is_empty(d));
  {
    abrlayers::safe_output::MadeFolders m;
    ASSERT_TRUE(m.make((d / "a/b/c").string()).ok());
    write_text(d / "a/b/file", "");  // not empty: stays, with its parents
  }
  EXPECT_EQ(tree(d), (Tree{{"a", "/"}, {"a/b", "/"}, {"a/b/file", ""}}));
  {
    abrlayers::safe_output::MadeFolders m;
    ASSERT_TRUE(m.make((d / "a/b/c/d").string()).ok());  // a and b were there
    m.keep();
  }
  EXPECT_TRUE(fs::is_directory(d / "a/b/c/d"));
  write_text(d / "x", "");
  EXPECT_NE(abrlayers::safe_output::MadeFolders().make((d / "x").string()).message().find("not a folder"),
            std::string::npos);
}

// Another process holds the claim: take() waits for it, says so once, and
// returns only once the other has let go.
TEST(SafeOutputTest, ClaimWaitsForTheOtherHolder) {
  TempDir dir;
  fs::path d = dir.path();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    abrlayers::safe_output::Claim c;
    abrlayers::safe_output::MadeFolders m;
    if (!c.take(d.string(), m, {}).ok() || !c.held()) _exit(1);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    usleep(200000);
    write_text(d / "done", "");  // before the claim goes with the process
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  int waited = 0;
  abrlayers::safe_output::Claim c;
  abrlayers::safe_output::MadeFolders m;
  EXPECT_TRUE(c.take(d.string(), m, [&] { waited++; }).ok());
  EXPECT_TRUE(c.held());
  EXPECT_EQ(waited, 1);
  EXPECT_TRUE(fs::exists(d / "done"));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

// A claim held by a child process until release(); it writes `done` just
// before it lets go, and drops the target it made (as a failed export).
class HeldElsewhere {
 public:
  HeldElsewhere(const fs::path &target, const fs::path &done) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      {
        abrlayers::safe_output::Claim c;
        abrlayers::safe_output::MadeFolders m;
        char byte = 1;
        if (!c.take(target.string(), m, {}).ok() || !c.held() || write(ready_[1], &byte, 1) != 1) _exit(1);
        if (read(go_[0], &byte, 1) != 1) _exit(1);
        write_text(done, "");
      }  // the folders made go first, then the claim
      _exit(0);
    }
    char byte;
    if (read(ready_[0], &byte, 1) != 1) throw std::runtime_error("no claim in the child");
  }
  ~HeldElsewhere() {
    release();
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
  }
  void release() {
    char byte = 1;
    if (pid_ > 0 && write(go_[1], &byte, 1) == 1) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
};

// Claims on one folder, or on folders of which one holds the other, wait
// for each other; claims on siblings do not. The one waiting lets the other
// go as it is told to wait. A target that is not there is made, and goes
// again unless kept; one made by another claim and removed while this
// waited is made again.
TEST(SafeOutputTest, ClaimsOnFoldersThatNestWaitAndOthersDoNot) {
  struct Case {
    const char *what;
    const char *held, *taken;  // under the test's folder; "new" is not there
    bool waits;
  };
  const Case cases[] = {
      {"siblings", "out/a", "out/b", false},
      {"a new sibling", "out/a", "out/new", false},
      {"one folder", "out/a", "out/a", true},
      {"inside the held one", "out", "out/a", true},
      {"around the held one", "out/a/deep", "out", true},
      {"made by another and dropped", "new", "new", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path d = dir.path();
    fs::create_directories(d / "out/a/deep");
    fs::create_directories(d / "out/b");
    HeldElsewhere other(d / c.held, d / "done");
    int waited = 0;
    {
      abrlayers::safe_output::Claim claim;
      abrlayers::safe_output::MadeFolders made;
      ASSERT_TRUE(claim
                      .take((d / c.taken).string(), made,
                            [&] {
                              if (!waited++) other.release();
                            })
                      .ok());
      EXPECT_TRUE(claim.held());
      EXPECT_EQ(waited, c.waits ? 1 : 0);
      EXPECT_EQ(fs::exists(d / "done"), c.waits);
      EXPECT_EQ(claim.made_target(), std::string(c.taken).ends_with("new"));
      EXPECT_TRUE(fs::is_directory(d / c.taken));
    }
    other.release();
    EXPECT_FALSE(fs::exists(d / "new"));
    EXPECT_FALSE(fs::exists(d / "out/new"));
  }
}

}  // namespace
