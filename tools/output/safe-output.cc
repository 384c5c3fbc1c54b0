// Files and folders made anew in private places and renamed into place.
#include "output/safe-output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace abrlayers::safe_output {

namespace {

namespace fs = std::filesystem;

Status reason(int error) { return Status::failure(strerror(error)); }

std::string in_quotes(const std::string &path) { return "'" + path + "'"; }

// The folder part of a path as given ("." when there is none).
std::string folder_of(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  size_t last = path.find_last_not_of('/', slash);
  return last == std::string::npos ? "/" : path.substr(0, last + 1);
}

mode_t read_umask() {
  // Read, not set: umask(2) would change it for every thread meanwhile.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

mode_t process_umask() {
  static const mode_t mask = read_umask();
  return mask;
}

// The names in `folder`, but "." and "..", and whether each is a file or a
// link (true) or anything else.
Status list(const std::string &folder, std::vector<std::pair<std::string, bool>> &out) {
  DIR *d = opendir(folder.c_str());
  if (!d) return Status::failure("cannot read " + in_quotes(folder) + ": " + strerror(errno));
  errno = 0;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    bool file =
        fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
    out.emplace_back(name, file);
  }
  int error = errno;
  closedir(d);
  if (error) return Status::failure("cannot read " + in_quotes(folder) + ": " + strerror(error));
  return {};
}

// rename(2) that never replaces what is at `to`: RENAME_NOREPLACE, or where
// the file system lacks it, a second link made at `to` and `from` then
// removed (link(2) fails on anything there, a dangling link included).
int rename_new(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

}  // namespace

mode_t file_mode() { return 0666 & ~process_umask(); }
mode_t folder_mode() { return 0777 & ~process_umask(); }

int create(const std::string &path) {
  // One file made at a time: the encoders make their files in one folder,
  // and the kernel's lock on a folder is spun on by every thread that
  // waits for it (32,767 one-pixel layers took 4 s of system time on 15
  // threads, 1.5 s made one at a time); here they sleep instead.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// --- File --------------------------------------------------------------------------

File::~File() {
  if (stream_) fclose(stream_);
}

Status File::open(const std::string &path) {
  int fd = create(path);
  if (fd < 0) return reason(errno);
  return adopt(fd);
}

Status File::adopt(int fd) {
  stream_ = fdopen(fd, "wb");
  if (stream_) return {};
  int error = errno;
  ::close(fd);
  return reason(error);
}

Status File::close() {
  if (!stream_) return {};
  FILE *f = stream_;
  stream_ = nullptr;
  bool failed = fflush(f) != 0 || ferror(f);
  int error = errno;
  if (fclose(f) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) return reason(error ? error : EIO);
  return {};
}

Status write_new(const std::string &path, const std::string &bytes) {
  File f;
  if (Status s = f.open(path); !s.ok()) return s;
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f.stream()) != bytes.size()) return reason(errno);
  return f.close();
}

// --- TempFile ----------------------------------------------------------------------

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  cleanup_.reset();
  if (temp_.empty()) return;
  (void)file_.close();  // the file goes: how its writing ended no longer matters
  unlink(temp_.c_str());
  temp_.clear();
}

Status TempFile::open(const std::string &destination) {
  destination_ = destination;
  std::string temp = folder_of(destination) + "/.abrlayers-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return reason(errno);
  temp_ = temp;
  cleanup_ = std::make_unique<interrupt::Cleanup>([this] { unlink(temp_.c_str()); });
  // A file that is replaced keeps its permissions; a new one gets the usual.
  struct stat st;
  mode_t mode = lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : file_mode();
  if (fchmod(fd, mode) != 0) {
    int error = errno;
    ::close(fd);
    discard();
    return reason(error);
  }
  Status s = file_.adopt(fd);
  if (!s.ok()) discard();
  return s;
}

Status TempFile::commit(Existing existing) {
  Status s = file_.close();
  const char *from = temp_.c_str(), *to = destination_.c_str();
  if (s.ok() && (existing == Existing::replace ? rename(from, to) : rename_new(from, to)) != 0) s = reason(errno);
  if (s.ok()) {
    temp_.clear();
    cleanup_.reset();
  }
  discard();
  return s;
}

// --- Staging -------------------------------------------------------------------------

Staging::~Staging() { discard(); }

void Staging::discard() {
  cleanup_.reset();
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);  // links go, never what they point to
  folder_.clear();
}

Status Staging::begin(const std::string &destination) {
  destination_ = destination;
  std::string parent = folder_of(destination);
  // Beside the destination, where the rename is one step; inside it when
  // it is there and the folder beside it cannot be had (a parent that may
  // not be written, or a destination that is a mount point).
  struct stat dest, up;
  bool inside = stat(destination.c_str(), &dest) == 0 && S_ISDIR(dest.st_mode) && stat(parent.c_str(), &up) == 0 &&
                dest.st_dev != up.st_dev;
  std::string folder = (inside ? destination : parent) + "/.abrlayers-XXXXXX";
  if (!mkdtemp(folder.data())) {
    int error = errno;
    bool may_go_inside = !inside && (error == EACCES || error == EPERM || error == EROFS) &&
                         stat(destination.c_str(), &dest) == 0 && S_ISDIR(dest.st_mode);
    folder = destination + "/.abrlayers-XXXXXX";
    if (!may_go_inside || !mkdtemp(folder.data()))
      return Status::failure("cannot make a folder for the export beside " + in_quotes(destination) + ": " +
                             strerror(error));
  }
  folder_ = folder;
  cleanup_ = std::make_unique<interrupt::Cleanup>([this] {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  });
  return {};
}

Status Staging::commit(const Replace &replace) {
  // The empty folder made for this export: replaced whole when it is still
  // empty (rename(2) replaces an empty folder), moved into otherwise.
  if (replace.placeholder && chmod(folder_.c_str(), folder_mode()) == 0 &&
      rename(folder_.c_str(), destination_.c_str()) == 0) {
    folder_.clear();
    cleanup_.reset();
    return {};
  }
  struct stat st;
  Status s;
  if (lstat(destination_.c_str(), &st) != 0) {
    if (errno == ENOENT && chmod(folder_.c_str(), folder_mode()) == 0 &&
        rename(folder_.c_str(), destination_.c_str()) == 0) {
      folder_.clear();
      cleanup_.reset();
      return {};
    }
    // Made meanwhile by someone else: moved into like any folder there.
    if (errno != EEXIST && errno != ENOTEMPTY)
      s = Status::failure("cannot move the export to " + in_quotes(destination_) + ": " + strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    s = Status::failure("cannot write into " + in_quotes(destination_) + ": not a folder");
  }
  if (s.ok()) s = move_into(replace);
  discard();
  return s;
}

Status Staging::move_into(const Replace &replace) {
  std::vector<std::pair<std::string, bool>> there, ours;
  Status s = list(destination_, there);
  if (s.ok()) s = list(folder_, ours);
  if (!s.ok()) return s;
  std::set<std::string> new_names;
  for (const auto &[name, file] : ours) new_names.insert(name);
  std::vector<std::string> earlier;
  for (const auto &[name, file] : there) {
    if (file && replace.is_export_file(name)) {
      earlier.push_back(name);
    } else if (new_names.count(name)) {  // a folder in a file's way, or a file not of an export
      return Status::failure("cannot write " + in_quotes(destination_ + "/" + name) + ": " +
                             strerror(file ? EEXIST : EISDIR));
    }
  }
  if (!earlier.empty() && !replace.earlier)
    return Status::failure("another export was written into " + in_quotes(destination_) +
                           " meanwhile; this one was not moved there");

  // The earlier manifest first, then the earlier files that no new one
  // replaces, then the new files, the manifest last.
  std::stable_partition(earlier.begin(), earlier.end(), [&](const std::string &n) { return n == replace.last; });
  for (const std::string &name : earlier) {
    if (name != replace.last && new_names.count(name)) continue;
    std::string path = destination_ + "/" + name;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return Status::failure("cannot remove " + in_quotes(path) + ": " + strerror(errno));
  }
  std::stable_partition(ours.begin(), ours.end(), [&](const auto &entry) { return entry.first != replace.last; });
  std::vector<std::string> moved;
  for (const auto &[name, file] : ours) {
    std::string from = folder_ + "/" + name, to = destination_ + "/" + name;
    if (rename(from.c_str(), to.c_str()) != 0) {
      s = Status::failure("cannot write " + in_quotes(to) + ": " + strerror(errno));
      for (const std::string &m : moved) unlink(m.c_str());
      return s;
    }
    moved.push_back(to);
  }
  return {};
}

// --- MadeFolders -------------------------------------------------------------------

MadeFolders::~MadeFolders() { remove(); }

void MadeFolders::remove() {
  cleanup_.reset();
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());  // only if empty
  made_.clear();
}

Status MadeFolders::make(const std::string &folder) {
  std::vector<std::string> missing;
  struct stat st;
  for (std::string p = folder; stat(p.c_str(), &st) != 0; p = folder_of(p)) {
    if (errno != ENOENT) return Status::failure("cannot create " + in_quotes(folder) + ": " + strerror(errno));
    missing.push_back(p);
    if (p == "/" || p == ".") break;
  }
  if (!missing.empty() && !cleanup_)
    cleanup_ = std::make_unique<interrupt::Cleanup>([this] {
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
    });
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) == 0) {
      made_.push_back(*it);
    } else if (errno != EEXIST) {
      return Status::failure("cannot create " + in_quotes(folder) + ": " + strerror(errno));
    }
  }
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Status::failure("cannot write into " + in_quotes(folder) + ": not a folder");
  return {};
}

bool MadeFolders::contains(const std::string &folder) const {
  return std::find(made_.begin(), made_.end(), folder) != made_.end();
}

// --- Claim ---------------------------------------------------------------------------

namespace {

// The folders from the root down to `target`, absolute, the links in the
// part that is there resolved: the same folder has the same names, and the
// same place in the order, for every claim.
std::vector<std::string> folders_down_to(const std::string &target) {
  std::error_code ec;
  fs::path path = fs::absolute(target, ec);
  if (!ec) path = fs::weakly_canonical(path, ec);
  if (ec) path = fs::path(target).lexically_normal();
  std::vector<std::string> down;
  fs::path at;
  for (const fs::path &part : path) {
    if (part.empty() || part == ".") continue;
    at /= part;
    down.push_back(at.string());
  }
  return down;
}

// What lock_folder() gives when it holds no lock.
constexpr int kUnopened = -1;  // the folder cannot be opened (not a folder, not readable)
constexpr int kNoLocks = -2;   // its file system has no such locks

// Opens `folder` and waits for a lock of `kind` (LOCK_SH or LOCK_EX) on it,
// calling `wait` between tries; the descriptor.
int lock_folder(const std::string &folder, int kind, const std::function<void()> &wait) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kUnopened;
  while (flock(fd, kind | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return kNoLocks;
    }
    wait();
  }
  return fd;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

void Claim::release() {
  for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) close(it->second);
  locks_.clear();
  made_target_ = false;
}

// Still the folders of those names, none removed (or replaced) while this
// waited?
bool Claim::still_named() const {
  for (const auto &[folder, fd] : locks_) {
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(folder.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      return false;
  }
  return true;
}

Status Claim::take(const std::string &target, MadeFolders &made, const std::function<void()> &waiting) {
  bool told = false;
  auto wait = [&] {
    if (!told && waiting) waiting();
    told = true;
    interrupt::sleep_for(50);
  };
  for (;;) {
    release();
    const std::vector<std::string> down = folders_down_to(target);
    if (down.empty()) return {};
    // Shared locks from the root down; a folder still missing is made
    // under the lock of the one above it, where no export into a folder
    // that holds it runs.
    int fd = kUnopened;
    for (size_t i = 0; i < down.size(); i++) {
      const bool last = i + 1 == down.size();
      if (!exists(down[i])) {
        // The first folder made: where the folder above has no locks,
        // there is no claim, and nothing is made for one.
        if (fd == kNoLocks) return {};
        if (Status s = made.make(down[i]); !s.ok()) return s;
        if (last) made_target_ = made.contains(down[i]);
      }
      fd = lock_folder(down[i], last ? LOCK_EX : LOCK_SH, wait);
      if (fd >= 0) locks_.emplace_back(down[i], fd);
    }
    // The target's own lock decides; one that is not a folder has none.
    if (fd == kNoLocks) {
      release();
      return {};
    }
    if (still_named()) return {};
  }
}

}  // namespace abrlayers::safe_output
