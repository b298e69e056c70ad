// The answers to one shared-memory read of the screen, asked for in strips of rows and
// awaited by any thread, several at once. The connection is borrowed from the image's grab.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace computer::x11 {

// The strips' requests are queued on the connection and go out when rows are first
// waited for, once the jobs that use them are handed out. The server, woken by that
// write, often runs its whole copy on the writing thread's core, while that thread,
// still inside the X library, holds the library's lock. The other threads then watch
// the socket itself for the answers, leaving them there for the library, and work on
// each strip as soon as it is in. Otherwise whichever thread needs rows that are not in
// yet reads the next answers (the library's lock keeps readers apart; `pulling` keeps
// them in turn).
struct Strips {
  xcb_connection_t* connection = nullptr;
  std::vector<xcb_shm_get_image_cookie_t> cookies;  // queued, in order
  std::vector<int64_t> ends;                        // the row after each strip

  // Waits until rows [0, rows) are in or every answer is read, sending the requests
  // first if no thread has yet; false once a strip failed.
  bool waitFor(int64_t rows);
  bool failed() const { return failedStrip.load(); }

 private:
  enum : int { UNSENT, SENDING, SENT };

  void send();
  bool lookAtSocket();
  bool rowsAreIn(int64_t rows) const;
  void take(xcb_shm_get_image_reply_t* reply, xcb_generic_error_t* error);
  bool takeArrived();

  std::mutex pulling;
  size_t next = 0;  // the first strip whose answer is unread (under `pulling`)
  std::atomic<int64_t> ready{0};
  std::atomic<bool> failedStrip{false};
  std::atomic<bool> allRead{false};
  std::atomic<int> sending{UNSENT};
  std::atomic<int64_t> seenReady{0};  // rows whose answers the socket shows, unread
};

}  // namespace computer::x11
