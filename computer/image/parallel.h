// Runs a few independent jobs on the machine's cores and waits for them all. Called from
// the main thread only; jobs touch disjoint data; the helper threads are kept between calls.
#pragma once

#include <cstddef>
#include <functional>

namespace computer {

// How many jobs are worth running at once: the cores there were at the first call, 1 to 4.
size_t parallelJobs();

// Runs job(0) .. job(count - 1) and returns once all have ended. The calling thread
// and up to parallelJobs() - 1 helper threads take the jobs in index order, each the
// next one not yet taken, so more jobs than threads balance themselves; with no helper
// thread (none could be started) the calling thread runs them all. The helper threads
// are started by the first call and kept for the life of the process, since starting
// a thread costs more than some jobs. True when every job returned; false when one of
// them threw. Not reentrant: a job must not call runJobs.
bool runJobs(size_t count, const std::function<void(size_t)>& job);

// Tells the helper threads that jobs will come soon: they stay running for a few
// milliseconds (polling, yielding their core to anyone who needs it) instead of going
// to sleep, so that the next runJobs does not wait for them to wake. Called before
// slow work that comes before jobs, such as waiting for the screen's pixels; after
// each batch they stay awake a little too.
void keepHelpersAwake();

}  // namespace computer
