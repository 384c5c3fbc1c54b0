// abrlayers-sheet starts here: it draws, with cairo, the contact sheet that
// `abrlayers sheet` has made and hands it on standard input, and writes it
// to the PNG its one argument names ("-": standard output). Its messages
// and exit status are the sheet command's: 0 when the sheet was written, 1
// when not (said on standard error). It is not meant to be run by hand.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/escaped.h"
#include "base/fd-io.h"
#include "base/interrupt.h"
#include "output/contact-sheet.h"
#include "output/safe-output.h"

int main(int argc, char **argv) {
  const bool force = argc == 3 && std::string(argv[1]) == "--force";
  if (argc != 2 + force || isatty(0)) {
    fprintf(stderr, "abrlayers-sheet draws what 'abrlayers sheet' hands it; run that instead.\n");
    return 2;
  }
  mallopt(M_MMAP_THRESHOLD, 4 << 20);  // as abrlayers: large blocks given back when freed
  abrlayers::interrupt::install();
  const std::string png = argv[argc - 1];
  abrlayers::Result<abrlayers::contact_sheet::Sheet> sheet = abrlayers::contact_sheet::Sheet::read_from(
      [](void *data, size_t size) { return abrlayers::read_exact(0, data, size); });
  abrlayers::interrupt::check();
  if (!sheet.ok()) {
    fprintf(stderr, "abrlayers: cannot draw the sheet: %s\n", sheet.message().c_str());
    return 1;
  }
  abrlayers::Status written =
      sheet->write(png, abrlayers::contact_sheet::Sheet::kBandRows,
                   force ? abrlayers::safe_output::Existing::replace : abrlayers::safe_output::Existing::keep);
  abrlayers::contact_sheet::release_static_data();
  if (!written.ok()) {
    abrlayers::interrupt::check();  // a closed pipe: SIGPIPE ends the run
    const std::string what = png == "-" ? "the standard output" : "'" + png + "'";
    // One line, as every line of the tool: the path escaped.
    fprintf(stderr, "abrlayers: %s\n", abrlayers::escaped("cannot write " + what + ": " + written.message()).c_str());
    return 1;
  }
  return 0;
}
