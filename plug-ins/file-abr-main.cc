// Entry point of the file-abr plug-in executable: hands the host's protocol
// arguments and PLUG_IN_INFO to gimp_main (through WinMain where the platform
// enters graphical programs that way).
#include "abr.h"

MAIN()
