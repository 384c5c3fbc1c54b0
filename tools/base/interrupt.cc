// Signals noted by the handler and acted on at safe points.
#include "base/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace abrlayers::interrupt {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler may touch: the first signal and the pipe's ends.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_pipe[2] = {-1, -1};

// The live cleanups, newest first; main thread only.
Cleanup *g_newest = nullptr;

// ABRLAYERS_TEST_SIGNAL: the signal to raise and at which safe point.
int g_test_signal = 0;
long g_test_at = 0, g_safe_points = 0;

void on_signal(int sig) {
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  int saved = errno;
  if (g_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(g_pipe[1], &byte, 1);  // a full pipe is awake already
    (void)ignored;
  }
  errno = saved;
}

void read_test_setting() {
  const char *text = getenv("ABRLAYERS_TEST_SIGNAL");
  int sig = 0;
  long at = 0;
  if (!text || sscanf(text, "%d@%ld", &sig, &at) != 2 || at < 1) return;
  for (int s : kSignals)
    if (s == sig) {
      g_test_signal = sig;
      g_test_at = at;
    }
}

// Ends the process by `sig`, once the cleanups have run.
[[noreturn]] void end_by(int sig) {
  fflush(stderr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

void install() {
  read_test_setting();
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  for (int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR
    sigaction(sig, &sa, nullptr);
  }
}

int pending() { return g_signal.load(); }

int wake_fd() { return g_pipe[0]; }

void check() {
  if (g_test_signal && ++g_safe_points == g_test_at) raise(g_test_signal);
  int sig = g_signal.load();
  if (!sig) return;
  // The cleanups run once, newest first; none of them calls check().
  for (Cleanup *c = g_newest; c; c = g_newest) {
    g_newest = c->older_;
    c->older_ = nullptr;
    if (c->run_) c->run_();
  }
  end_by(sig);
}

bool wait_readable(int fd, int milliseconds) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    check();
    int left = milliseconds;
    if (milliseconds >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent >= milliseconds) return false;
      left = static_cast<int>(milliseconds - spent);
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (g_pipe[0] >= 0) fds[count++] = {g_pipe[0], POLLIN, 0};
    int n = poll(fds, count, left);
    if (n < 0 && errno != EINTR) return true;  // the caller's read says what is wrong
    if (n > 0 && fd >= 0 && fds[0].revents) {
      check();
      return true;
    }
  }
}

void sleep_for(int milliseconds) { wait_readable(-1, milliseconds); }

Cleanup::Cleanup(std::function<void()> run) : run_(std::move(run)), older_(g_newest) { g_newest = this; }

Cleanup::~Cleanup() {
  for (Cleanup **p = &g_newest; *p; p = &(*p)->older_)
    if (*p == this) {
      *p = older_;
      break;
    }
}

void block_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace abrlayers::interrupt
