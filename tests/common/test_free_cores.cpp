// The free-core count the inverse passes size their teams by: within
// 1 .. the core count, and down to a core or two when every core is taken
// by a spinning thread (whatever else the machine runs, that can only
// lower it further).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/free_cores.h"

namespace {

TEST(FreeCores, FallsToOneOrTwoWhenEveryCoreSpins) {
  const int cores = (int)sysconf(_SC_NPROCESSORS_ONLN);
  const int before = free_cores_now();
  EXPECT_GE(before, 1);
  EXPECT_LE(before, cores);
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < cores; ++i)
    spinners.emplace_back([&stop] {
      volatile unsigned long x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all of them running
  const int busy = free_cores_now();
  stop = true;
  for (std::thread& t : spinners) t.join();
  EXPECT_GE(busy, 1);
  EXPECT_LE(busy, 2) << "with " << cores << " spinning threads, " << before << " free before";
}

}  // namespace
