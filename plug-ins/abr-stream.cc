#include "abr-stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

AbrStream::~AbrStream() {
  if (fd >= 0) close(fd);
}

AbrStreamPtr abr_stream_open(const char *filename) {
  int fd = open(filename, O_RDONLY | O_BINARY | O_CLOEXEC);
  if (fd < 0) return nullptr;

  auto abr = std::make_unique<AbrStream>();
  abr->fd = fd;

  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    abr->file_size = st.st_size;
  else
    abr->file_size = 0;  // directories, pipes, devices: nothing to read

  abr->window = std::make_unique_for_overwrite<guint8[]>(kAbrWindowSize);  // only bytes read are looked at
  return abr;
}

// Reads file bytes [offset, offset + n) into dst, clipped to the file size.
static size_t read_at(AbrStream *abr, gint64 offset, guint8 *dst, size_t n) {
  // A seek may leave the position past the end; without this test the difference below would be
  // negative and become a huge size_t.
  if (offset >= abr->file_size) return 0;
  n = static_cast<size_t>(std::min<gint64>(static_cast<gint64>(n), abr->file_size - offset));
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(abr->fd, dst + done, n - done, offset + static_cast<gint64>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file shrank or cannot be read: treat as its end
    done += static_cast<size_t>(got);
  }
  return done;
}

// Refills the window so that it starts at the current position.
static void refill(AbrStream *abr) {
  abr->window_start = abr->pos;
  abr->window_len = read_at(abr, abr->pos, abr->window.get(), kAbrWindowSize);
}

static bool in_window(const AbrStream *abr, gint64 p) {
  // The offset is negative after a seek to before the window. Until the first refill window_len is
  // 0, so no position counts as inside.
  gint64 off = p - abr->window_start;
  return off >= 0 && static_cast<guint64>(off) < abr->window_len;
}

size_t abr_stream_read(AbrStream *abr, void *dst, size_t n) {
  guint8 *out = static_cast<guint8 *>(dst);
  size_t done = 0;

  // Whatever the window already holds.
  if (n > 0 && in_window(abr, abr->pos)) {
    size_t off = static_cast<size_t>(abr->pos - abr->window_start);
    size_t take = std::min(n, abr->window_len - off);
    memcpy(out, abr->window.get() + off, take);
    done = take;
    abr->pos += static_cast<gint64>(take);
  }

  if (done < n) {
    size_t rest = n - done;
    // With 10 bytes left in the window and n = 40000, those 10 are copied and the other 39990,
    // being at least 32768, are read directly. The window then keeps its older bytes, which still
    // match window_start.
    if (rest >= kAbrWindowSize / 2) {
      // Large reads go straight into the caller's memory.
      size_t got = read_at(abr, abr->pos, out + done, rest);
      done += got;
      abr->pos += static_cast<gint64>(got);
    } else {
      refill(abr);
      size_t take = std::min(rest, abr->window_len);
      memcpy(out + done, abr->window.get(), take);
      done += take;
      abr->pos += static_cast<gint64>(take);
    }
  }

  if (done < n) abr->eof = true;
  return done;
}

int abr_stream_getc_refill(AbrStream *abr) {
  refill(abr);
  if (abr->window_len == 0) {
    abr->eof = true;
    return EOF;
  }
  abr->pos++;
  return abr->window[0];
}

const guint8 *abr_stream_peek(AbrStream *abr, size_t want, size_t *avail) {
  want = std::min(want, kAbrWindowSize);
  gint64 left = abr_stream_remaining(abr);
  size_t need = static_cast<size_t>(std::min<gint64>(static_cast<gint64>(want), left));

  size_t have = 0;
  if (in_window(abr, abr->pos)) have = abr->window_len - static_cast<size_t>(abr->pos - abr->window_start);
  // With 3 bytes left in the file and in the window, a want of 128 shrinks to a need of 3 and no
  // refill happens.
  if (have < need || (have == 0 && left > 0)) {
    refill(abr);
    have = abr->window_len;
  }
  *avail = have;
  return have ? abr->window.get() + (abr->pos - abr->window_start) : nullptr;
}

int abr_stream_seek(AbrStream *abr, gint64 offset, int whence) {
  gint64 base = whence == SEEK_CUR ? abr->pos : 0;
  gint64 target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  abr->pos = target;
  abr->eof = false;
  return 0;
}

gint8 abr_read_char(AbrStream *abr) {
  g_return_val_if_fail(abr != NULL, 0);
  return static_cast<gint8>(abr_stream_getc(abr));
}

gint16 abr_read_short(AbrStream *abr) {
  g_return_val_if_fail(abr != NULL, 0);
  guint8 b[2] = {0, 0};
  abr_stream_read(abr, b, 2);
  return static_cast<gint16>((b[0] << 8) | b[1]);
}

gint32 abr_read_long(AbrStream *abr) {
  g_return_val_if_fail(abr != NULL, 0);
  guint8 b[4] = {0, 0, 0, 0};
  abr_stream_read(abr, b, 4);
  return static_cast<gint32>((guint32(b[0]) << 24) | (guint32(b[1]) << 16) | (guint32(b[2]) << 8) | guint32(b[3]));
}
