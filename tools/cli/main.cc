// abrlayers and abrlayers-sheet start here; the tool itself is a library
// (everything under tools/ but this file), which the tests link too.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>

#include "base/interrupt.h"
#include "cli/command-line.h"

namespace {

// A standard stream closed by the caller is opened on /dev/null the wrong
// way round (standard input for writing, the others for reading), so that
// using it fails with EBADF as the closed descriptor would. Otherwise the
// next descriptor opened would take its number: the interruption pipe would
// become standard input (a read of "-" waiting on the tool's own pipe
// forever) or standard output (the output lost, the exit status 0).
// Taken in order, each is the lowest free descriptor when it is opened.
void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
}

}  // namespace

int main(int argc, char **argv) {
  hold_closed_standard_streams();
  // Blocks of more than a few megabytes (layers, drawn tips, the loader's
  // raster) are mapped for themselves and given back when freed: glibc
  // would otherwise keep them, once freed, in the heap of the encoder
  // thread that freed them, one such heap per thread.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // Smaller blocks freed at the top of the heap stay there for the next
  // file, instead of being given back and asked for again, page by page,
  // for each of thousands of small files (4 brk calls and their page
  // faults a file); the heap never holds more than its peak.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  abrlayers::interrupt::install();
  return abrlayers::run_command_line(argc, argv);
}
