// SPDX-License-Identifier: MIT
#include "computer/image/parallel.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/spin_window.h"

namespace computer {

namespace {

// The kept helper threads and the batch of jobs they share with the calling thread.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;      // a new batch is there
  std::condition_variable finished;  // the last helper inside the batch has left it
  uint64_t batch = 0;                // counts the batches handed out
  const std::function<void(size_t)>* job = nullptr;
  size_t count = 0;
  bool closed = true;  // every job of the batch is taken: a helper waking now stays out
  size_t active = 0;   // helpers inside the current batch
  size_t helpers = 0;  // threads started
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // Until when (steady clock nanoseconds) idle helpers keep polling instead of sleeping,
  // and the batch count as they can read it without the lock.
  std::atomic<int64_t> awakeUntil{0};
  std::atomic<uint64_t> published{0};
};

// How long helpers stay awake after keepHelpersAwake and after a batch. A sleeping
// thread of a virtual machine can take milliseconds to run again once woken; polling
// this long costs less than that.
constexpr std::chrono::milliseconds AWAKE_FOR{5};
constexpr std::chrono::milliseconds AWAKE_AFTER_BATCH{2};
// How long the calling thread looks for the helpers' last jobs to end before it sleeps.
constexpr std::chrono::milliseconds LOOK_FOR_HELPERS{3};

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void stayAwakeFor(Pool& pool, std::chrono::nanoseconds span) {
  const int64_t until = nowNanos() + span.count();
  int64_t before = pool.awakeUntil.load();
  while (before < until && !pool.awakeUntil.compare_exchange_weak(before, until)) {
  }
}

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
    pool->wake.wait(lock, [&] { return pool->batch != seen || nowNanos() < pool->awakeUntil; });
    if (pool->batch == seen) {
      // Asked to stay awake: poll for the batch, giving the core to anyone else who
      // wants it, until it comes or the time is up (then the wait above sleeps).
      lock.unlock();
      while (pool->published.load(std::memory_order_acquire) == seen &&
             nowNanos() < pool->awakeUntil.load())
        sched_yield();
      lock.lock();
      continue;
    }
    seen = pool->batch;
    // Woken after the calling thread took the last job: nothing to do, and nobody
    // waits for this thread.
    if (pool->closed) continue;
    ++pool->active;
    const std::function<void(size_t)>* job = pool->job;
    size_t count = pool->count;
    lock.unlock();
    takeJobs(*pool, *job, count);
    lock.lock();
    if (--pool->active == 0 && pool->closed) pool->finished.notify_one();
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
  // Read once: asking costs a file read each time, and captures ask several times.
  static const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  return jobs;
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
    shared.closed = false;
    shared.active = 0;
    ++shared.batch;
    shared.published.store(shared.batch, std::memory_order_release);
  }
  shared.wake.notify_all();
  takeJobs(shared, job, count);
  // Every job is taken: wait only for the helpers still running one. A helper that has
  // not woken yet (a sleeping thread can take milliseconds) is not waited for. The last
  // job usually ends within a millisecond: this thread looks for its end without
  // sleeping for a while, since being woken takes a tenth of a millisecond or more.
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.closed = true;
  kestrovan::SpinWindow look(LOOK_FOR_HELPERS);
  while (shared.active != 0) {
    lock.unlock();
    const bool looking = look.yieldWithin();
    lock.lock();
    if (!looking) break;
  }
  shared.finished.wait(lock, [&] { return shared.active == 0; });
  shared.job = nullptr;
  // Another batch often follows at once (a scaled picture is then compressed).
  stayAwakeFor(shared, AWAKE_AFTER_BATCH);
  return !shared.failed;
}

void keepHelpersAwake() {
  Pool& shared = pool();
  if (shared.helpers == 0) return;
  stayAwakeFor(shared, AWAKE_FOR);
  // Taking the lock once orders this with a helper about to sleep: it either sees the
  // new time or is already waiting and gets the notification.
  { std::lock_guard<std::mutex> lock(shared.mutex); }
  shared.wake.notify_all();
}

}  // namespace computer
