// The counting operator new and delete of counted-heap.h.
#include "counted-heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> held{0}, most{0}, made{0};

void *counted(size_t n) {
  // malloc(0) may return null, which would be taken for a failed allocation.
  void *p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  made++;
  size_t now = held += malloc_usable_size(p);
  size_t was = most.load();
  // A failed exchange reloads was, so the loop ends once this thread stores now or another has
  // recorded at least as much.
  while (now > was && !most.compare_exchange_weak(was, now)) {
  }
  return p;
}

void uncounted(void *p) {
  if (!p) return;
  // The size has to be read before free, while the block is still valid; it balances what
  // counted() added.
  held -= malloc_usable_size(p);
  free(p);
}

}  // namespace

namespace counted_heap {

size_t live() { return held; }
size_t peak() { return most; }
void reset_peak() { most = held.load(); }
size_t blocks() { return made; }

}  // namespace counted_heap

void *operator new(size_t n) { return counted(n); }
void *operator new[](size_t n) { return counted(n); }
void operator delete(void *p) noexcept { uncounted(p); }
void operator delete[](void *p) noexcept { uncounted(p); }
void operator delete(void *p, size_t) noexcept { uncounted(p); }
void operator delete[](void *p, size_t) noexcept { uncounted(p); }
