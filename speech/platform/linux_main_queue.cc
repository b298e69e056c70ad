// SPDX-License-Identifier: MIT
// The main queue of the Linux backend: blocks queued from any thread, run one at a time
// in order by the main thread for the life of the process.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "speech/platform/platform.h"

namespace speech::platform {

namespace {

struct MainQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks;
};

// Never destroyed: the process ends with blocks and threads still about.
MainQueue& mainQueue() {
  static MainQueue* queue = new MainQueue;
  return *queue;
}

}  // namespace

void mainQueueAsync(std::function<void()> block) {
  MainQueue& queue = mainQueue();
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.blocks.push_back(std::move(block));
  }
  queue.wake.notify_one();
}

void runMainQueue() {
  MainQueue& queue = mainQueue();
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock<std::mutex> hold(queue.lock);
      queue.wake.wait(hold, [&] { return !queue.blocks.empty(); });
      block = std::move(queue.blocks.front());
      queue.blocks.pop_front();
    }
    block();
  }
}

}  // namespace speech::platform
