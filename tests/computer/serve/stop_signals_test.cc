// Stop signals: the process closes its backend (releasing what it holds) and ends by the
// signal itself, both in the middle of a request and while it waits for one.
#include "computer/serve/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/computer_standin.h"
#include "computer/serve/request_loop.h"

namespace computer {
namespace {

TEST(StopSignalsDeathTest, EndByTheSignalAfterClosingTheBackend) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Mid-request: the handler only notes the signal; the loop releases and re-raises.
    EXPECT_EXIT(
        {
          standin::StandinBackend backend;
          installStopSignals();
          ::raise(signal);
          if (!stopRequested()) std::_Exit(3);
          backend.system.onClose = [] { std::fprintf(stderr, "closed\n"); };
          finishStop(backend);
        },
        testing::KilledBySignal(signal), "closed");
    // Between requests: the signal ends the wait at once.
    EXPECT_EXIT(
        {
          standin::StandinBackend backend;
          installStopSignals();
          int fds[2];
          if (::pipe(fds) != 0) std::_Exit(4);
          std::FILE* in = ::fdopen(fds[0], "r");
          ::alarm(5);  // SIGALRM ends a wait that never ends
          if (::fork() == 0) {
            ::usleep(100000);
            ::kill(::getppid(), signal);
            std::_Exit(0);
          }
          serve(backend, in);
          std::_Exit(5);
        },
        testing::KilledBySignal(signal), "");
  }
}

}  // namespace
}  // namespace computer
