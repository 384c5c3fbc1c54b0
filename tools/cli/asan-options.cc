// AddressSanitizer's defaults for abrlayers. ASan keeps freed memory in a
// quarantine, 256 MB by default, to catch uses after free; the freed
// rasters of a big brush file would sit there, and the tool's peak memory
// would grow with the file instead of with its largest brush. 16 MB still
// holds a few of the latest blocks. Only the ASan runtime calls this; in
// other builds it is never used and does nothing.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }
