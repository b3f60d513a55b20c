#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "launcher/progress.h"
#include "tests/support/process.h"

namespace {

using clock_type = std::chrono::steady_clock;
using test_support::seconds_since;

TEST(Msleep, NegativeCountFailsAtOnceWithEinval) {
  for (std::int64_t count : {std::int64_t{-1}, std::int64_t{-1000},
                             std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(count);
    errno = 0;
    const auto start = clock_type::now();
    EXPECT_EQ(launcher::msleep(count), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(seconds_since(start), 0.1);
  }
}

TEST(Msleep, ZeroReturnsAtOnce) {
  const auto start = clock_type::now();
  EXPECT_EQ(launcher::msleep(0), 0);
  EXPECT_LT(seconds_since(start), 0.1);
}

// Whole seconds and the millisecond rest both reach the sleep.
TEST(Msleep, SleepsSecondsAndMilliseconds) {
  const auto start = clock_type::now();
  EXPECT_EQ(launcher::msleep(1250), 0);
  const double slept = seconds_since(start);
  EXPECT_GE(slept, 1.25);
  EXPECT_LT(slept, 1.25 + 0.4);
}

volatile sig_atomic_t signals_seen = 0;
void count_signal(int) { signals_seen = signals_seen + 1; }

TEST(Msleep, SignalDuringSleepStillGivesTheFullInterval) {
  struct sigaction action = {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the signal cuts the sleep short
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  signals_seen = 0;

  // Late in the sleep, so a sleep begun afresh would overrun the bound.
  const pthread_t sleeper = pthread_self();
  std::thread interrupter([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    pthread_kill(sleeper, SIGUSR1);
  });
  const auto start = clock_type::now();
  const std::int32_t result = launcher::msleep(1000);
  const double slept = seconds_since(start);
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(signals_seen, 1);
  EXPECT_EQ(result, 0);
  EXPECT_GE(slept, 1.0);
  EXPECT_LT(slept, 1.0 + 0.4);
}

}  // namespace
