// Signals noted by the handler and acted on at safe points: the cleanups
// that are alive run, newest first, and the process ends by the signal;
// the encode pool can be stopped with nothing of it running afterwards.
// Each case that ends a process runs in a child of its own (death tests).
#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "output/encode-pool.h"

namespace {

using namespace std::chrono_literals;

void say(const char *text) {
  fputs(text, stderr);
  fflush(stderr);
}

TEST(InterruptDeathTest, SafePointRunsLiveCleanupsNewestFirstThenEndsBySignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          abrlayers::interrupt::install();
          abrlayers::interrupt::Cleanup first([] { say("first\n"); });
          {
            abrlayers::interrupt::Cleanup gone([] { say("gone\n"); });
          }
          abrlayers::interrupt::Cleanup second([] { say("second\n"); });
          abrlayers::interrupt::check();  // nothing came yet
          say("before\n");
          raise(sig);  // noted only
          say("noted\n");
          abrlayers::interrupt::check();
          say("not reached\n");
          _exit(0);
        },
        testing::KilledBySignal(sig), "^before\nnoted\nsecond\nfirst\n$");
  }
}

TEST(InterruptDeathTest, SignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        abrlayers::interrupt::install();
        raise(SIGHUP);
        abrlayers::interrupt::check();
        say("still here\n");
        _exit(3);
      },
      testing::ExitedWithCode(3), "still here");
}

TEST(InterruptDeathTest, WaitEndsWhenASignalComesFromAnotherThread) {
  EXPECT_EXIT(
      {
        abrlayers::interrupt::install();
        int fds[2];
        if (pipe(fds) != 0) _exit(9);
        abrlayers::interrupt::Cleanup note([] { say("cleaned\n"); });
        // The signal may be handled on this other thread: the wait still
        // ends, through the handler's pipe.
        std::thread other([] {
          std::this_thread::sleep_for(50ms);
          kill(getpid(), SIGTERM);
        });
        other.detach();
        abrlayers::interrupt::wait_readable(fds[0]);  // nothing is ever written there
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^cleaned\n$");
}

TEST(InterruptDeathTest, TestSettingRaisesAtTheChosenSafePoint) {
  EXPECT_EXIT(
      {
        setenv("ABRLAYERS_TEST_SIGNAL", "1@3", 1);  // SIGHUP at the third
        abrlayers::interrupt::install();
        abrlayers::interrupt::check();
        abrlayers::interrupt::check();
        say("two passed\n");
        abrlayers::interrupt::check();
        _exit(0);
      },
      testing::KilledBySignal(SIGHUP), "^two passed\n$");
  // Only the signals that stop the program are taken.
  EXPECT_EXIT(
      {
        setenv("ABRLAYERS_TEST_SIGNAL", "9@1", 1);
        abrlayers::interrupt::install();
        abrlayers::interrupt::check();
        _exit(4);
      },
      testing::ExitedWithCode(4), "");
}

// Stopping the pool: the jobs that run finish, those still waiting never
// start, and nothing runs once cancel() has returned.
TEST(EncodePoolTest, CancelDropsWaitingJobsAndWaitsForRunningOnes) {
  abrlayers::encode_pool::Pool pool(2);
  std::atomic<bool> go{false};
  std::atomic<int> started{0}, finished{0};
  auto job = [&] {
    started++;
    while (!go) std::this_thread::sleep_for(1ms);
    finished++;
  };
  const size_t bytes = abrlayers::encode_pool::kInlineBytes + 1;  // jobs for the threads
  for (int i = 0; i < 4; i++) pool.submit(bytes, job);            // two run, two wait
  while (started < 2) std::this_thread::sleep_for(1ms);
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    go = true;
  });
  pool.cancel();
  EXPECT_EQ(finished, 2);
  release.join();
  pool.wait();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(finished, 2);
  // The pool takes work again afterwards.
  pool.submit(bytes, [&] { finished++; });
  pool.wait();
  EXPECT_EQ(finished, 3);
}

}  // namespace
