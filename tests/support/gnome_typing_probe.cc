// SPDX-License-Identifier: MIT
// Test peer: the GNOME backend's typing routes in a process of their own, as the helper
// holds them, so that tests can end it normally or kill it. Single-threaded.
//
//   gnome_typing_probe        (the session's environment)
//
// Reads lines "engine TEXT" (every route) or "clipboard TEXT" (the clipboard route
// alone) and answers "ok" or "error MESSAGE"; first prints "ready". Ends at the end of
// its input, letting go of everything as the helper does.
#include <glib.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "computer/platform/helper_error.h"
#include "computer/platform/gnome/gnome_bus.h"
#include "computer/platform/gnome/gnome_input_typing.h"
#include "computer/platform/gnome/gnome_screencast.h"

using namespace computer::gnome;

int main() {
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  auto route = cast.inputRoute({"Meta-0"});
  if (!route) {
    std::puts("error no remote desktop session");
    return 1;
  }
  {
    RemoteInput input(bus.connection(), route->session);
    auto layout = LayoutReader::connect();
    auto engine = IbusTextEngine::connect();
    RemoteClipboard clipboard(bus.connection(), route->session);
    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
      auto space = line.find(' ');
      std::string mode = line.substr(0, space);
      std::string text = space == std::string::npos ? "" : line.substr(space + 1);
      TypingOptions options;
      options.engineWait = std::chrono::milliseconds(1000);
      options.useEngine = mode == "engine";
      try {
        GnomeTypist(input, layout.get(), engine.get(), &clipboard, options).type(utf16Of(text));
        std::puts("ok");
      } catch (const computer::HelperError& e) {
        std::printf("error %s\n", e.message().c_str());
      }
      std::fflush(stdout);
    }
  }
  cast.stop();
  return 0;
}
