#include "computer/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace computer {

size_t parallelJobs() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, 4);
}

bool runJobs(size_t count, const std::function<void(size_t)>& job) {
  std::atomic<bool> allReturned{true};
  auto guarded = [&](size_t index) {
    try {
      job(index);
    } catch (...) {
      allReturned = false;
    }
  };
  // Room for the bookkeeping is had before any thread starts, so that nothing below
  // can throw while a thread runs.
  std::vector<std::thread> threads(count);
  std::vector<char> started(count, 0);
  for (size_t index = 1; index < count; ++index) {
    try {
      threads[index] = std::thread(guarded, index);
      started[index] = 1;
    } catch (...) {
      // No thread: the job runs here below.
    }
  }
  if (count > 0) guarded(0);
  for (size_t index = 1; index < count; ++index)
    if (!started[index]) guarded(index);
  for (size_t index = 1; index < count; ++index)
    if (started[index]) threads[index].join();
  return allReturned;
}

}  // namespace computer
