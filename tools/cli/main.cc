// abrlayers and abrlayers-sheet start here; the tool itself is a library
// (everything under tools/ but this file), which the tests link too.
#include "cli/command-line.h"
#include "cli/interrupt.h"

int main(int argc, char **argv) {
  interrupt::install();
  return abrlayers::run_command_line(argc, argv);
}
