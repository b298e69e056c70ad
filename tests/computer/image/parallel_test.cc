#include "computer/image/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace computer {
namespace {

// Every job of every batch runs exactly once, whatever the number of jobs against the
// number of threads, with the helpers asleep, kept awake, or woken long after.
TEST(RunJobs, EveryJobRunsOnceInEveryBatch) {
  const size_t counts[] = {0, 1, 2, 3, parallelJobs(), parallelJobs() + 1, 64, 1000};
  for (int round = 0; round < 3; ++round) {
    for (size_t count : counts) {
      if (round == 1) keepHelpersAwake();
      if (round == 2) std::this_thread::sleep_for(std::chrono::milliseconds(8));
      std::vector<std::atomic<int>> runs(count);
      EXPECT_TRUE(runJobs(count, [&](size_t k) { runs[k].fetch_add(1); }));
      for (size_t k = 0; k < count; ++k) ASSERT_EQ(runs[k].load(), 1) << count << " jobs, job " << k;
    }
  }
}

// A job that throws fails the batch but not the others: every other job still runs,
// and the next batch starts clean.
TEST(RunJobs, AThrowingJobFailsItsBatchOnly) {
  std::vector<std::atomic<int>> runs(40);
  EXPECT_FALSE(runJobs(runs.size(), [&](size_t k) {
    runs[k].fetch_add(1);
    if (k == 7) throw std::runtime_error("job 7");
  }));
  for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << "job " << k;
  EXPECT_TRUE(runJobs(runs.size(), [&](size_t k) { runs[k].fetch_add(1); }));
  for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 2) << "job " << k;
}

// With more than one core, jobs that wait for each other finish: a helper thread takes
// part in the batch instead of leaving everything to the caller.
TEST(RunJobs, HelpersTakePartWhenThereAreCores) {
  if (parallelJobs() < 2) GTEST_SKIP() << "one core";
  std::atomic<int> arrived{0};
  std::atomic<bool> met{false};
  EXPECT_TRUE(runJobs(2, [&](size_t) {
    arrived.fetch_add(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (arrived.load() == 2) met = true;
  }));
  EXPECT_TRUE(met.load());
}

}  // namespace
}  // namespace computer
