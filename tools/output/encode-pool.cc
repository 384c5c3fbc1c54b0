// The bounded pool of encode-pool.h.
#include "output/encode-pool.h"

#include <sched.h>

#include <algorithm>

#include "base/interrupt.h"

namespace abrlayers::encode_pool {

// Callers queue jobs, and worker threads take them oldest first and run them outside the lock. One
// mutex guards the queue, the counters and the stop flag. A job counts in jobs_ and bytes_ from
// admission until it has run or been dropped, so waiting for jobs_ to reach 0 covers running jobs
// as well as queued ones.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

size_t max_bytes_for(uint64_t file_size) {
  constexpr uint64_t floor = abrlayers::kToolLimits.min_queue_bytes;
  // A size near 2^64 would wrap when multiplied by 4, so it is capped first.
  return size_t(std::min<uint64_t>(kMaxBytes, floor + std::min<uint64_t>(file_size, kMaxBytes) * 4));
}

Pool::Pool(unsigned threads, size_t max_bytes)
    : threads_wanted_(threads), max_jobs_(2 * static_cast<size_t>(threads)), max_bytes_(max_bytes) {}

Pool::~Pool() {
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_ == 0; });
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void Pool::submit(size_t bytes, std::function<void()> job) {
  if (threads_wanted_ <= 1 || bytes <= kInlineBytes) {
    job();
    return;
  }
  // Started with the first job: a run that hands over none costs no thread.
  if (threads_.empty())
    for (unsigned i = 0; i < threads_wanted_; i++)
      threads_.emplace_back([this] {
        interrupt::block_in_this_thread();  // signals are the main thread's
        work();
      });
  std::unique_lock lock(mutex_);
  // An empty pool admits a job of any size; one larger than max_bytes_ would otherwise wait
  // forever.
  room_.wait(lock, [&] { return jobs_ == 0 || (jobs_ < max_jobs_ && bytes_ + bytes <= max_bytes_); });
  jobs_++;
  bytes_ += bytes;
  queue_.emplace_back(bytes, std::move(job));
  lock.unlock();
  work_.notify_one();
}

void Pool::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_ == 0; });
}

void Pool::cancel() {
  std::unique_lock lock(mutex_);
  // No worker will take these jobs, so their share of the counters is given back here; running
  // jobs subtract their own.
  for (const auto &queued : queue_) {
    jobs_--;
    bytes_ -= queued.first;
  }
  queue_.clear();
  idle_.wait(lock, [this] { return jobs_ == 0; });
}

void Pool::set_max_bytes(size_t max_bytes) {
  {
    std::lock_guard lock(mutex_);
    max_bytes_ = max_bytes;
  }
  // A higher bound may let a waiting submitter in without any job finishing.
  room_.notify_all();
}

void Pool::work() {
  for (;;) {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    auto [bytes, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the pixels go before the pool counts them gone
    lock.lock();
    jobs_--;
    bytes_ -= bytes;
    // Read under the lock, since another thread may change jobs_ once it is released.
    bool none = jobs_ == 0;
    lock.unlock();
    room_.notify_one();  // one submitter at a time
    if (none) idle_.notify_all();
  }
}

}  // namespace abrlayers::encode_pool
