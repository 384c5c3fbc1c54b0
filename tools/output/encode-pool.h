// Runs the encoding of one file's layers on a few threads while the loader
// goes on. Each job owns the pixels it encodes; the pool admits a job only
// while fewer than two per thread, and fewer than kMaxBytes of pixels, are
// waiting or being encoded (one is always admitted), so memory stays
// bounded however many brushes a file holds. With one thread every job runs
// at once, in the caller's thread. The threads block the signals that stop
// the program (interrupt.h), which the main thread handles.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/limits.h"

namespace abrlayers::encode_pool {

// Most bytes of all jobs at once (abrlayers::kToolLimits.max_queue_bytes).
constexpr size_t kMaxBytes = abrlayers::kToolLimits.max_queue_bytes;
// A job of at most this many bytes runs at once, in the caller's thread:
// handing a tiny tip to another thread (and waking it) costs about as much
// as encoding it.
constexpr size_t kInlineBytes = 4096;

// Most bytes the jobs of one brush file may hold at once: min_queue_bytes
// and 4 times the file's size, at most kMaxBytes, so that memory stays in
// proportion to the file.
size_t max_bytes_for(uint64_t file_size);

// The processors this process may run on (its affinity), at least 1.
unsigned usable_cores();

class Pool {
 public:
  explicit Pool(unsigned threads, size_t max_bytes = kMaxBytes);
  ~Pool();  // finishes every job first
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // Hands over a job that holds `bytes` of memory until it has run; waits
  // while the pool is full.
  void submit(size_t bytes, std::function<void()> job);
  // Returns once every job handed over has run.
  void wait();
  // Drops the jobs that have not started and returns once the running ones
  // have ended: nothing the pool was given runs afterwards.
  void cancel();
  // The bound on the bytes of the jobs admitted from now on.
  void set_max_bytes(size_t max_bytes);

 private:
  void work();

  unsigned threads_wanted_;
  size_t max_jobs_, max_bytes_;
  std::mutex mutex_;
  // Signalled when a job arrives (or the pool stops), when one finishes
  // (room for the next), and when none is left.
  std::condition_variable work_, room_, idle_;
  std::deque<std::pair<size_t, std::function<void()>>> queue_;
  size_t jobs_ = 0, bytes_ = 0;  // admitted and not yet finished
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace abrlayers::encode_pool
