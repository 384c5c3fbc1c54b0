// A small walk over a brush file's records, apart from the loader: the
// header's version and subversion, and for each brush what kind of record
// it is and the depth its geometry gives. The loader tells which brushes
// gave no layer; this tells what they were (a computed brush, a record of an
// unknown kind), and each layer's depth. Records are stepped over by their
// stored sizes, as a well-formed file lays them out.
#pragma once

#include <string>
#include <vector>

namespace brush_scan {

enum class Kind { sampled, computed, unknown };

struct Brush {
  Kind kind = Kind::sampled;
  int depth = 0;  // bits per sample of a sampled brush; 0 when unreadable
};

struct Scan {
  bool read = false;  // the file could be opened
  int version = 0;
  int subversion = 0;
  std::vector<Brush> brushes;  // in the loader's order (its brush indices)
};

// Never reads outside the file; at most 32767 brushes, each step forward.
Scan scan(const std::string &path);

const char *kind_name(Kind kind);

}  // namespace brush_scan
