// SPDX-License-Identifier: MIT
// Test helper: an image whose rows are written by a thread of its own while the code
// under test reads it. The object owns the thread and joins it when destroyed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "computer/image/image.h"

namespace testing_support {

// An image whose rows arrive a few at a time from another thread, as a display read in
// strips does: until a row arrives it holds junk. `failAfter` rows in, the read fails.
struct ArrivingImage {
  computer::Image image;
  std::thread writer;
  std::shared_ptr<std::atomic<int64_t>> ready = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);

  ArrivingImage(const computer::Image& finished, int64_t stripRows, int64_t failAfter = INT64_MAX) {
    image = finished;
    auto pixels = std::make_shared<std::vector<uint8_t>>(finished.stride * size_t(finished.height), 0x5A);
    image.pixels = pixels->data();
    image.owner = pixels;
    image.waitForRows = [ready = ready, failed = failed](int64_t count) {
      for (int64_t now = ready->load(); now < count; now = ready->load()) ready->wait(now);
      return !failed->load();
    };
    writer = std::thread([=, this] {
      for (int64_t top = 0; top < finished.height; top += stripRows) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int64_t end = std::min(finished.height, top + stripRows);
        if (end > failAfter) {
          failed->store(true);
          ready->store(finished.height);
          ready->notify_all();
          return;
        }
        std::memcpy(pixels->data() + size_t(top) * finished.stride,
                    finished.pixels + size_t(top) * finished.stride,
                    size_t(end - top) * finished.stride);
        ready->store(end);
        ready->notify_all();
      }
    });
  }
  ~ArrivingImage() { writer.join(); }
};

}  // namespace testing_support
