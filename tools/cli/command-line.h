// The command line of abrlayers: parsed against the tables of commands and
// options, then the command run.
#pragma once

namespace abrlayers {

// Runs the command `argv` names and returns the exit status (see
// base/exit-status.h). `argv` is null-terminated, as main gets it; the
// sheet command may hand it over to abrlayers-sheet whole.
int run_command_line(int argc, char **argv);

}  // namespace abrlayers
