// The "8BIM" sections of a version 6 file that the loader passes over
// ("desc", "patt"), read from the file the loader opened (the descriptor
// its report keeps), where its walk over the sections found them.
//
// One rule for every section: its data as far as the file holds it. A
// section whose stored size runs past the end of the file gives the bytes
// that are there and is marked cut; its reader then says what is missing.
// A section whose header is cut short is no section.
#pragma once

#include <cstdint>
#include <vector>

#include "abr-report.h"
#include "status.h"

namespace abrlayers {

struct SectionBytes {
  bool found = false;  // the file has such a section
  bool cut = false;    // its stored size runs past the end of the file
  std::vector<uint8_t> bytes;
};

// The first section of `report` (the loader's walk) with `key`, read from
// `fd`, a file of `file_size` bytes. A failure says why the file could not
// be read, without naming it.
Result<SectionBytes> read_section(int fd, uint64_t file_size, const AbrLoadReport &report, const char (&key)[5]);

}  // namespace abrlayers
