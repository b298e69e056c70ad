#include "computer/parallel.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace computer {

namespace {

// The kept helper threads and the batch of jobs they share with the calling thread.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;      // a new batch is there
  std::condition_variable finished;  // the last helper has left the batch
  uint64_t batch = 0;                // counts the batches handed out
  const std::function<void(size_t)>* job = nullptr;
  size_t count = 0;
  size_t inBatch = 0;  // helpers that have not yet left the current batch
  size_t helpers = 0;  // threads started
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
};

// Runs the batch's jobs not yet taken, one at a time, until none is left.
void takeJobs(Pool& pool, const std::function<void(size_t)>& job, size_t count) {
  for (size_t index; (index = pool.next.fetch_add(1)) < count;) {
    try {
      job(index);
    } catch (...) {
      pool.failed = true;
    }
  }
}

void helperLoop(Pool* pool) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    pool->wake.wait(lock, [&] { return pool->batch != seen; });
    seen = pool->batch;
    const std::function<void(size_t)>* job = pool->job;
    size_t count = pool->count;
    lock.unlock();
    takeJobs(*pool, *job, count);
    lock.lock();
    if (--pool->inBatch == 0) pool->finished.notify_one();
  }
}

// The pool, made on first use and never destroyed: its threads wait for work for the
// life of the process (a detached thread cannot be stopped safely at exit).
Pool& pool() {
  static Pool* kept = [] {
    auto* made = new Pool;
    // The helpers block every signal: stop signals must reach the main thread, whose
    // waits they interrupt.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (size_t k = 1; k < parallelJobs(); ++k) {
      try {
        std::thread(helperLoop, made).detach();
        ++made->helpers;
      } catch (...) {
        break;  // fewer helpers; the calling thread takes what they would have
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
  }();
  return *kept;
}

}  // namespace

size_t parallelJobs() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, 4);
}

bool runJobs(size_t count, const std::function<void(size_t)>& job) {
  Pool& shared = pool();
  shared.failed = false;
  shared.next = 0;
  if (count <= 1 || shared.helpers == 0) {
    takeJobs(shared, job, count);
    return !shared.failed;
  }
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.job = &job;
    shared.count = count;
    shared.inBatch = shared.helpers;
    ++shared.batch;
  }
  shared.wake.notify_all();
  takeJobs(shared, job, count);
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.finished.wait(lock, [&] { return shared.inBatch == 0; });
  shared.job = nullptr;
  return !shared.failed;
}

}  // namespace computer
