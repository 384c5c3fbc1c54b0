// Output that is never seen half-written and never written through a link.
//
// - Every file is made anew, O_CREAT | O_EXCL | O_NOFOLLOW (and O_CLOEXEC),
//   inside a folder of this process's own, and renamed into place once it is
//   complete: a single file (a contact sheet) by TempFile, an export's files
//   together by Staging.
// - A Staging folder is made with mkdtemp beside the export's destination
//   (".abrlayers-XXXXXX"). When the destination is not there, or is the
//   empty folder the export's claim made for it, the folder is renamed onto
//   it whole. When it is (an empty folder, or an earlier export
//   that --force replaces), the files are moved into it one by one, so that
//   the folder stays the user's own (its inode, owner, mode, and any shell
//   whose working folder it is): the earlier export's manifest goes first,
//   then its other files, then the new files come, the manifest last. No
//   safe point lies inside that move, so SIGINT, SIGTERM or SIGHUP find the
//   destination either as it was or complete; only a SIGKILL or a power cut
//   in those few renames can leave a part of the new files without their
//   manifest.
// - Until then, and on every way out that is not a completed move (failure,
//   or an interruption, see interrupt.h), the temporary file or folder is
//   removed with everything in it.
// - A Claim makes exports into one folder, or into folders that hold one
//   another, take turns.
//
// A failure (status.h) says the system's reason alone for File,
// write_new and TempFile, whose callers name the file; whole messages naming
// the paths for the others.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "status.h"

namespace abrlayers::safe_output {

using abrlayers::Status;

// The mode of a file or folder made by this process (0666 or 0777 less the
// umask); read once.
mode_t file_mode();
mode_t folder_mode();

// Makes `path` anew for writing, never an existing file and never through a
// link, with file_mode(). Returns the descriptor, or -1 with errno set.
int create(const std::string &path);

// A file made by create(), as a stdio stream; closed (not removed) when it
// goes.
class File {
 public:
  File() = default;
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  Status open(const std::string &path);
  // Takes over `fd`, open for writing.
  Status adopt(int fd);
  FILE *stream() const { return stream_; }
  // Flushes and closes; the first write error comes back.
  Status close();

 private:
  FILE *stream_ = nullptr;
};

// `bytes` as the new file `path`.
Status write_new(const std::string &path, const std::string &bytes);

// What TempFile::commit does with a file (or link, or anything) found at
// the destination: replaces it, or leaves it and fails (EEXIST). The check
// and the rename are one step, so a file made there meanwhile is never
// replaced.
enum class Existing { replace, keep };

// A file written under a temporary name in its destination's folder and
// renamed onto the destination by commit(); removed in every other case.
// A link at the destination is replaced, never written through.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  Status open(const std::string &destination);
  FILE *stream() const { return file_.stream(); }
  // Closes the file and renames it onto the destination.
  Status commit(Existing existing = Existing::replace);

 private:
  void discard();
  std::string destination_, temp_;
  File file_;
  std::unique_ptr<interrupt::Cleanup> cleanup_;
};

// How commit() treats what is at the destination already.
struct Replace {
  // True for the names of an export's files (see export-command.h).
  std::function<bool(const std::string &name)> is_export_file;
  // Whether an earlier export's files there may be replaced (--force);
  // without it a destination holding any is refused.
  bool earlier = false;
  // The file moved last, and the earlier one removed first: the manifest.
  std::string last;
  // The destination is an empty folder this export made (Claim): it is
  // replaced whole by the staging folder, one rename, unless something came
  // into it meanwhile.
  bool placeholder = false;
};

// The files of one export, assembled in a private folder and moved into
// place whole.
class Staging {
 public:
  Staging() = default;
  ~Staging();  // removes the folder and everything in it, unless committed
  Staging(const Staging &) = delete;
  Staging &operator=(const Staging &) = delete;

  // Makes the folder for `destination`, whose parent folder must exist.
  Status begin(const std::string &destination);
  bool begun() const { return !folder_.empty(); }
  // The path of the file `name` inside the folder.
  std::string path(const std::string &name) const { return folder_ + "/" + name; }
  // Moves the files into place (see above). The folder is gone afterwards,
  // whatever the outcome.
  Status commit(const Replace &replace);

 private:
  void discard();
  Status move_into(const Replace &replace);
  std::string destination_, folder_;
  std::unique_ptr<interrupt::Cleanup> cleanup_;
};

// The folders made for an output, removed again (innermost first, only if
// empty) unless kept.
class MadeFolders {
 public:
  MadeFolders() = default;
  ~MadeFolders();
  MadeFolders(const MadeFolders &) = delete;
  MadeFolders &operator=(const MadeFolders &) = delete;

  // Makes `folder` and its missing parents.
  Status make(const std::string &folder);
  void keep() { made_.clear(); }
  // Whether `folder`, named as make() was given it, was made here.
  bool contains(const std::string &folder) const;

 private:
  void remove();
  std::vector<std::string> made_;  // outermost first
  std::unique_ptr<interrupt::Cleanup> cleanup_;
};

// A claim on an export's target folder for as long as the object lives:
// exports into one folder, or into folders of which one holds the other,
// take turns; exports into different folders run side by side. It is a
// shared lock (flock) on each folder above the target, from the root down,
// and an exclusive one on the target itself, so that two exports whose
// targets nest meet on the outer one, and nothing is left behind. Locks are
// always taken from the root down: no two claims can wait for each other.
// Where the file system has no such locks, there is no claim and nothing
// else changes.
class Claim {
 public:
  Claim() = default;
  ~Claim() { release(); }
  Claim(const Claim &) = delete;
  Claim &operator=(const Claim &) = delete;

  // Waits for the claim on `target`, calling `waiting` once when another
  // process holds a part of it. A target that is not there is made first,
  // empty, through `made` (which must outlive the claim, so that a folder
  // made in vain goes while it is still held); it is this export's
  // placeholder (made_target()). A signal ends the wait (interrupt.h).
  Status take(const std::string &target, MadeFolders &made, const std::function<void()> &waiting);
  bool held() const { return !locks_.empty(); }
  // Whether the target was made, empty, by take(): it may then be replaced
  // whole (Replace::placeholder).
  bool made_target() const { return made_target_; }

 private:
  void release();
  bool still_named() const;
  std::vector<std::pair<std::string, int>> locks_;  // folder and descriptor, outermost first
  bool made_target_ = false;
};

}  // namespace abrlayers::safe_output
