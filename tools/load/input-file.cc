// Copies of standard input and of pipes, for a loader that seeks.
#include "load/input-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace input_file {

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

}  // namespace

bool needs_copy(const std::string &given) {
  if (given == "-") return true;
  struct stat st;
  return stat(given.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

Input::~Input() {
  if (folder_.empty()) return;
  unlink(path_.c_str());
  rmdir(folder_.c_str());
}

std::string Input::prepare(const std::string &given, uint64_t max_bytes) {
  path_ = given;
  if (!needs_copy(given)) return "";
  const std::string shown = given == "-" ? "standard input" : "'" + given + "'";

  Fd in;
  if (given == "-") {
    in.fd = 0;
  } else {
    in.fd = open(given.c_str(), O_RDONLY | O_CLOEXEC);
    // The loader says why it cannot be opened, as for any file.
    if (in.fd < 0) return "";
  }

  const char *tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/abrlayers-XXXXXX";
  if (!mkdtemp(folder.data())) return "cannot make a temporary folder for " + shown + ": " + strerror(errno);
  folder_ = folder;
  path_ = folder + "/" + base_name(given);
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

  Fd out;
  out.fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out.fd < 0) return "cannot make a temporary copy of " + shown + ": " + strerror(errno);
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read " + shown + ": " + strerror(errno);
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > max_bytes) {
      std::string bound = max_bytes % (1 << 30) == 0   ? std::to_string(max_bytes >> 30) + " GiB"
                          : max_bytes % (1 << 20) == 0 ? std::to_string(max_bytes >> 20) + " MiB"
                                                       : std::to_string(max_bytes) + " bytes";
      return shown + " holds more than " + bound + "; give it as a file instead";
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out.fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return "cannot make a temporary copy of " + shown + ": " + strerror(errno);
      done += w;
    }
  }
  int fd = out.fd;
  out.fd = -1;
  if (close(fd) != 0) return "cannot make a temporary copy of " + shown + ": " + strerror(errno);
  return "";
}

std::string Input::renamed(const std::string &text) const {
  if (folder_.empty()) return text;
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(copy_name_, start)) != std::string::npos; start = at + copy_name_.size())
    out += text.substr(start, at - start) + given_name_;
  return out + text.substr(start);
}

}  // namespace input_file
