// Counts every byte this program holds on the heap: the program that links
// counted-heap.cc has its operator new and delete replaced by ones that keep
// the count (malloc's usable size of each block) and its peak.
#pragma once

#include <cstddef>

namespace counted_heap {

// Bytes held now.
size_t live();
// The most held at once since the last reset_peak().
size_t peak();
// Starts the peak again from what is held now.
void reset_peak();
// Blocks handed out so far: a measure of work that does not depend on the
// machine.
size_t blocks();

}  // namespace counted_heap
