// SPDX-License-Identifier: MIT
// Makes the process keep the memory it frees instead of handing it back to the system.
// Header-only; called once, first thing in main, before any other thread starts.
#pragma once

#include <malloc.h>

namespace kestrovan {

// Buffers of megabytes (a capture's filtered rows and compressed bands, an answer's
// text, a benchmark's copy of that answer) are freed after each request. Handed back to
// the system, they come back as fresh zeroed pages the next time: a page fault per 4 KiB,
// several milliseconds a megabyte on a virtual machine. The allocator keeps them instead,
// up to KEPT_FREE_BYTES; blocks beyond MAPPED_BYTES (sizes far above a screen's) still
// get memory of their own and return it at once.
constexpr int MAPPED_BYTES = 64 << 20;
constexpr int KEPT_FREE_BYTES = 192 << 20;

inline void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, MAPPED_BYTES);
  mallopt(M_TRIM_THRESHOLD, KEPT_FREE_BYTES);
}

}  // namespace kestrovan
