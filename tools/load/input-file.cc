// Copies of standard input and of pipes, for a loader that seeks.
#include "load/input-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/interrupt.h"

namespace abrlayers::input_file {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd > 2) close(fd);
  }
};

std::string base_name(const std::string &given) {
  if (given == "-") return "stdin";
  size_t end = given.find_last_not_of('/');
  if (end == std::string::npos) return "stdin";
  size_t slash = given.rfind('/', end);
  std::string base =
      given.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
  return base.empty() || base == "." || base == ".." ? "stdin" : base;
}

// "1 GiB", "12 MiB" (rounded down) or "300 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (uint64_t(1) << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool needs_copy(const std::string &given) {
  if (given == "-") return true;
  struct stat st;
  return stat(given.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

Input::~Input() { remove(); }

void Input::remove() {
  cleanup_.reset();
  if (folder_.empty()) return;
  unlink(path_.c_str());
  rmdir(folder_.c_str());
}

abrlayers::Status Input::prepare(const std::string &given, uint64_t max_bytes) {
  using abrlayers::Status;
  path_ = given;
  if (!needs_copy(given)) return {};
  const std::string shown = given == "-" ? "standard input" : "'" + given + "'";

  Fd in;
  if (given == "-") {
    in.fd = 0;
  } else {
    // Opening a FIFO waits for its writer; a signal ends that wait.
    while ((in.fd = open(given.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) interrupt::check();
    // The loader says why it cannot be opened, as for any file.
    if (in.fd < 0) return {};
  }
  const std::string too_much = shown + " holds more than " + size_text(max_bytes) + "; give it as a file instead";
  // Standard input may be a file whose size is known before any copying.
  struct stat st {};
  if (fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_bytes)
    return Status::failure(too_much);

  const char *tmp = getenv("TMPDIR");
  const std::string tmpdir = tmp && *tmp ? tmp : "/tmp";
  std::string folder = tmpdir + "/abrlayers-XXXXXX";
  if (!mkdtemp(folder.data()))
    return Status::failure("cannot make a temporary folder for " + shown + ": " + strerror(errno));
  folder_ = folder;
  path_ = folder + "/" + base_name(given);
  // Gone on an interruption too; the loader reads nothing meanwhile.
  cleanup_ = std::make_unique<interrupt::Cleanup>([this] {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  });
  if (given == "-") {
    copy_name_ = path_;
    given_name_ = "-";
  } else {
    // The loader shows the base name as it shows any file's; only the
    // folder differs.
    copy_name_ = folder + "/";
    size_t slash = given.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : given.rfind('/', slash);
    given_name_ = slash == std::string::npos ? "" : given.substr(0, slash + 1);
  }

  // The copy stops where it would no longer fit, before the disk is full.
  uint64_t limit = max_bytes;
  std::string no_room;
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) == 0) {
    uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (room < limit) {
      limit = room;
      no_room =
          shown + " holds more than the " + size_text(room) + " free in '" + tmpdir + "'; give it as a file instead";
    }
  }
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) return Status::failure(no_room);

  Fd out;
  out.fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return Status::failure("cannot make a temporary copy of " + shown + ": " + strerror(errno));
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  for (;;) {
    // A signal ends the wait for a slow writer (interrupt.h).
    interrupt::wait_readable(in.fd);
    ssize_t n = read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Status::failure("cannot read " + shown + ": " + strerror(errno));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit) return Status::failure(limit == max_bytes ? too_much : no_room);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out.fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Status::failure("cannot make a temporary copy of " + shown + ": " + strerror(errno));
      done += w;
    }
  }
  int fd = out.fd;
  out.fd = -1;
  if (close(fd) != 0) return Status::failure("cannot make a temporary copy of " + shown + ": " + strerror(errno));
  return {};
}

std::string Input::renamed(const std::string &text) const {
  if (folder_.empty()) return text;
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(copy_name_, start)) != std::string::npos; start = at + copy_name_.size())
    out += text.substr(start, at - start) + given_name_;
  return out + text.substr(start);
}

}  // namespace abrlayers::input_file
