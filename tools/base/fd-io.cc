/*
 * Repeats the system call on whatever remains of the buffer, so a size of 0 succeeds without a
 * call and a failure can leave part transferred.
 */
#include "base/fd-io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace abrlayers {

Status send_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failure(strerror(errno));
    // A return of 0 sets no errno, and retrying it could loop forever.
    if (n == 0) return Status::failure(strerror(EPIPE));
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status read_exact(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failure(strerror(errno));
    if (n == 0) return Status::failure("the stream ends early");
    p += n;
    // If 4 of 10 bytes arrive, the next read asks for 6.
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace abrlayers
