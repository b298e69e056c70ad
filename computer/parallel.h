// Runs a few independent jobs on the machine's cores and waits for them all. Called from
// the main thread; jobs touch disjoint data; no thread outlives the call.
#pragma once

#include <cstddef>
#include <functional>

namespace computer {

// How many jobs are worth running at once: the cores there are, 1 to 4.
size_t parallelJobs();

// Runs job(0) .. job(count - 1), job 0 on the calling thread and each other one on a
// thread of its own (on the calling thread when no thread can be started). True when
// every job returned; false when one of them threw. Throws std::bad_alloc, before any
// job has started, when the bookkeeping's memory cannot be had.
bool runJobs(size_t count, const std::function<void(size_t)>& job);

}  // namespace computer
