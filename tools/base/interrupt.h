// Stopping on SIGINT, SIGTERM and SIGHUP (and SIGPIPE, when standard output
// is a pipe that was closed) without leaving anything behind.
//
// The handler only notes the signal: an atomic flag and a byte on a pipe,
// both async-signal-safe. The work looks at it at safe points (between
// brushes, while standard input is copied, before an output is moved into
// place) by calling check(). There, in ordinary code on the main thread,
// every cleanup registered by a live Cleanup runs, newest first, and the
// process then ends by the same signal with its default action, so that a
// shell sees the exit status 128 + N (130 for Ctrl-C) and a script that
// runs the tool stops as well.
//
// What a cleanup removes has to be gone before anything else could write
// it again: the encode pool's workers block these signals, so the handler
// runs on the main thread, and the cleanup of an export stops the workers
// before it removes their folder.
//
// A signal that was ignored when the program started stays ignored (a job
// that a shell script starts in the background ignores SIGINT).
//
// For the tests only: ABRLAYERS_TEST_SIGNAL=N@K in the environment raises
// signal N (one of the four) at the K-th safe point (counted from 1), so
// that a test can stop the tool at a chosen point as if the signal had come
// from outside.
#pragma once

#include <functional>

namespace abrlayers::interrupt {

// Installs the handlers. Call once, before anything that check() cleans up.
void install();

// The first signal that came, or 0. Safe from any thread.
int pending();

// A descriptor that becomes readable once a signal has come (for poll), or
// -1 before install().
int wake_fd();

// A safe point: when a signal has come, runs the cleanups and ends the
// process by that signal. Main thread only.
void check();

// Waits until `fd` is readable (or at its end) or `milliseconds` have passed
// (-1: no limit), and calls check() when a signal came meanwhile. Returns
// false when the time ran out.
bool wait_readable(int fd, int milliseconds = -1);

// Waits `milliseconds`, calling check() when a signal comes meanwhile.
void sleep_for(int milliseconds);

// What must not outlive an interruption, registered for as long as the
// object lives. Created and destroyed on the main thread.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> run);
  ~Cleanup();
  Cleanup(const Cleanup &) = delete;
  Cleanup &operator=(const Cleanup &) = delete;

 private:
  friend void check();
  std::function<void()> run_;
  Cleanup *older_;
};

// Blocks those signals in the calling thread (for worker threads).
void block_in_this_thread();

}  // namespace abrlayers::interrupt
