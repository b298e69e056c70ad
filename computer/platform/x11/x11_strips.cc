// SPDX-License-Identifier: MIT
#include "computer/platform/x11/x11_strips.h"

#include <sys/socket.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/spin_window.h"
#include "computer/platform/x11/x11_reply_peek.h"

namespace computer::x11 {

namespace {

// Waiting threads look for answers without sleeping for this long before they block:
// the strips come every few dozen microseconds, and a thread put to sleep on a virtual
// machine may take a millisecond to run again.
constexpr auto SPIN_FOR = std::chrono::milliseconds(3);

}  // namespace

void Strips::send() {
  int unsent = UNSENT;
  if (!sending.compare_exchange_strong(unsent, SENDING)) return;
  xcb_flush(connection);
  sending.store(SENT, std::memory_order_release);
}

// While another thread is still sending: how far the answers waiting in the socket
// reach, read without taking them; whether further than seen before. Until the sending
// is done the library reads nothing, so the bytes there start at a packet, and the
// first strip's answer is the first among them.
bool Strips::lookAtSocket() {
  uint8_t bytes[4096];
  ssize_t size = ::recv(xcb_get_file_descriptor(connection), bytes, sizeof bytes,
                        MSG_PEEK | MSG_DONTWAIT);
  if (size <= 0) return false;
  size_t answered =
      answeredInOrder(bytes, size_t(size), uint16_t(cookies[0].sequence), cookies.size());
  if (answered == 0) return false;
  int64_t rows = ends[answered - 1];
  int64_t seen = seenReady.load();
  while (rows > seen)
    if (seenReady.compare_exchange_weak(seen, rows)) return true;
  return false;
}

bool Strips::rowsAreIn(int64_t rows) const {
  return ready.load(std::memory_order_acquire) >= rows || seenReady.load() >= rows;
}

// Takes in the answer of strip `next` (under `pulling`).
void Strips::take(xcb_shm_get_image_reply_t* reply, xcb_generic_error_t* error) {
  if (!reply || error) failedStrip = true;
  std::free(reply);
  std::free(error);
  ready.store(ends[next], std::memory_order_release);
  ++next;
  if (next == cookies.size()) allRead.store(true, std::memory_order_release);
}

// Takes in the answers that are there, without waiting; whether any was.
bool Strips::takeArrived() {
  std::unique_lock<std::mutex> lock(pulling, std::try_to_lock);
  if (!lock) return false;
  bool any = false;
  while (next < cookies.size()) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection, cookies[next].sequence, &reply, &error)) break;
    take(static_cast<xcb_shm_get_image_reply_t*>(reply), error);
    any = true;
  }
  return any;
}

bool Strips::waitFor(int64_t rows) {
  send();
  kestrovan::SpinWindow look(SPIN_FOR);
  while (!rowsAreIn(rows) && !allRead.load(std::memory_order_acquire)) {
    // While the library is busy sending, asking it would wait for that: the socket is
    // looked at instead.
    const bool sent = sending.load(std::memory_order_acquire) == SENT;
    if (sent ? takeArrived() : lookAtSocket()) {
      look.restart();
      continue;
    }
    if (look.yieldWithin()) continue;
    if (!sent) {
      // A send that takes long (a server that reads nothing) is waited for without spinning.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // Still nothing: sleep until the next answer comes.
    std::lock_guard<std::mutex> lock(pulling);
    if (next == cookies.size()) break;
    xcb_generic_error_t* error = nullptr;
    take(xcb_shm_get_image_reply(connection, cookies[next], &error), error);
  }
  return !failedStrip.load();
}

}  // namespace computer::x11
