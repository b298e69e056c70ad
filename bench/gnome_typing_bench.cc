// SPDX-License-Identifier: MIT
// Typing on GNOME: the helper's routes against the clipboard route alone and against
// layout keysyms alone, into a GTK 3 text view under a private headless gnome-shell.
// Each figure is the time from the request to the client holding the exact text (the
// median of the runs); a route that does not get the text exact says so. Then the same
// texts as "type" requests to the program, which splits them into chunks of 20
// characters with a pause between chunks.
//
//   gnome_typing_bench [RUNS]      (default 5)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/freed_memory.h"
#include "computer/platform/gnome/gnome_input_events.h"
#include "computer/platform/gnome/gnome_input_plan.h"
#include "computer/platform/gnome/gnome_input_typing.h"
#include "computer/platform/gnome/gnome_screencast.h"
#include "computer/platform/typed_text.h"
#include <nlohmann/json.hpp>
#include "tests/computer/platform/gnome/gnome_fixture.h"
#include "tests/support/text_client.h"

using namespace computer::gnome;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string utf8Of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) computer::platform::appendUtf8(out, c);
  return out;
}

// The text as the typist takes it, through the typist's own conversion.
std::u16string utf16Of(const std::u32string& s) { return computer::gnome::utf16Of(utf8Of(s)); }

// 200 characters: Latin with and without accents, a combining mark, CJK, emoji, tabs and
// line breaks.
std::u32string mixedText() {
  const std::u32string piece = U"Caf\u00e9 e\u0301t\u00e9 \u65e5\u672c\u8a9e\U0001F600\tOK\n";
  std::u32string s;
  while (s.size() < 200) s += piece;
  return s.substr(0, 200);
}

std::u32string distinctCjk() {
  std::u32string s;
  for (int i = 0; i < 200; ++i) s += static_cast<char32_t>(0x4E00 + 7 * i);
  return s;
}

struct Figure {
  double medianMs = 0;
  bool exact = true;
};

}  // namespace

int main(int argc, char** argv) {
  kestrovan::keepFreedMemory();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  testing_support::GnomeSession::Options options;
  options.compositor = testing_support::GnomeSession::Compositor::Shell;
  options.monitors = {"1280x720"};
  options.unsafeMode = true;  // only for the session to close its overview at start
  testing_support::GnomeSession session(options);
  gnome_itest::SessionEnvironment environment(session);
  gnome_itest::waitForIbus(session);

  GnomeBus bus;
  GnomeScreenCast cast(bus);
  auto route = cast.inputRoute({"Meta-0"});
  if (!route) {
    std::fprintf(stderr, "no remote desktop session\n");
    return 1;
  }
  RemoteInput input(bus.connection(), route->session);
  input.primeKeyboard();
  auto layout = LayoutReader::connect();
  auto engine = IbusTextEngine::connect();
  RemoteClipboard clipboard(bus.connection(), route->session);
  if (!engine) {
    std::fprintf(stderr, "no ibus-daemon\n");
    return 1;
  }

  // Types `text` `runs` times through `send`, each time into a new text view (a view
  // emptied by keys would depend on keys arriving whole, which is what is measured).
  auto measure = [&](const std::u32string& text, const std::string& whole,
                     const std::function<void(const std::u32string&)>& send) {
    std::vector<double> times;
    Figure f;
    for (int r = 0; r < runs; ++r) {
      testing_support::HelperProcess client(testing_support::binDir() + "/gtk3_text_view",
                                            {"--fullscreen"}, session.clientEnv());
      testing_support::waitForReady(client);
      std::this_thread::sleep_for(700ms);
      auto start = Clock::now();
      send(text);
      std::string got = testing_support::waitForText(client, whole, 3s);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (got != whole) {
        size_t at = 0;
        while (at < got.size() && at < whole.size() && got[at] == whole[at]) ++at;
        std::fprintf(stderr, "run %d: %zu of %zu bytes, differs at %zu: got \"%s\"\n", r,
                     got.size(), whole.size(), at, got.substr(at, 40).c_str());
      }
      f.exact = f.exact && got == whole;
    }
    std::sort(times.begin(), times.end());
    f.medianMs = times[times.size() / 2];
    return f;
  };
  auto typist = [&](TypingOptions o) {
    return [&, o](const std::u32string& text) {
      try {
        GnomeTypist(input, layout.get(), engine.get(), &clipboard, o).type(utf16Of(text));
      } catch (...) {
      }
    };
  };
  TypingOptions helper;
  auto clipboardOnly = [&](const std::u32string& text) {
    GnomeTypist(input, layout.get(), engine.get(), &clipboard, helper).paste(utf8Of(text));
  };
  auto layoutPart = [&](const std::u32string& text) {
    std::string part;
    auto typeable = layout->typeable(500ms).value_or(std::set<uint32_t>{});
    for (const auto& run : planText(utf16Of(text), typeable))
      if (run.kind == TextRun::Kind::Keysyms) part += run.utf8;
    return part;
  };
  auto keysymsOnly = [&](const std::u32string& text) {
    // What layout keysyms alone can type: the characters the layout has.
    auto typeable = layout->typeable(500ms).value_or(std::set<uint32_t>{});
    for (const auto& run : planText(utf16Of(text), typeable))
      if (run.kind == TextRun::Kind::Keysyms)
        for (uint32_t k : run.keysyms) {
          input.keysym(k, true);
          input.keysym(k, false);
        }
    input.flush();
  };

  const std::u32string latin = U"The quick brown fox.";  // 20 characters
  const std::u32string latinLower = U"the quick brown fox ";
  struct Row {
    const char* what;
    std::u32string text;
  } rows[] = {{"200 mixed", mixedText()}, {"200 distinct CJK", distinctCjk()},
              {"20 Latin", latin}, {"20 Latin, no Shift", latinLower}};
  std::printf("GNOME typing into a GTK 3 text view, median of %d runs, ms until the text is "
              "whole in the client\n", runs);
  std::printf("(keysyms only: the characters the layout has; \"wrong\": not exact)\n");
  std::printf("%-20s %14s %14s %14s %9s %9s\n", "text", "helper", "clipboard only",
              "keysyms only", "clip/help", "keys/help");
  for (const auto& row : rows) {
    Figure h = measure(row.text, utf8Of(row.text), typist(helper));
    Figure c = measure(row.text, utf8Of(row.text), clipboardOnly);
    // Keysyms alone can only type what the layout has: that part is what must arrive.
    Figure k = measure(row.text, layoutPart(row.text), keysymsOnly);
    auto cell = [](const Figure& f) {
      char buf[32];
      if (f.exact) std::snprintf(buf, sizeof buf, "%.1f", f.medianMs);
      else std::snprintf(buf, sizeof buf, "wrong");
      return std::string(buf);
    };
    std::printf("%-20s %14s %14s %14s %9.2f %9.2f\n", row.what, cell(h).c_str(), cell(c).c_str(),
                cell(k).c_str(), c.medianMs / h.medianMs, k.medianMs / h.medianMs);
  }

  // The program, with this process's engine out of the way (one engine of the name at a
  // time).
  engine.reset();
  std::this_thread::sleep_for(1s);
  testing_support::HelperProcess program(testing_support::binDir() + "/kestrovan-computer",
                                         {"--serve"}, session.clientEnv());
  int id = 0;
  auto request = [&](nlohmann::json r) {
    r["id"] = ++id;
    program.writeLine(r.dump());
    auto line = program.readLine(60s);
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
  };
  auto typeRequest = [&](const std::u32string& text) {
    nlohmann::json answer =
        request({{"op", "key"}, {"action", "type"}, {"text", utf8Of(text)}});
    if (answer["ok"] != true) std::fprintf(stderr, "answer %s\n", answer.dump().c_str());
  };
  // The first request opens the session and the engine: not measured.
  measure(U"warm", "warm", typeRequest);
  std::printf("\nThe program's \"type\" request, median of %d runs, ms until the text is whole\n",
              runs);
  std::printf("%-20s %14s %9s\n", "text", "program", "target");
  for (const auto& row : rows) {
    Figure p = measure(row.text, utf8Of(row.text), typeRequest);
    const char* target = row.text == distinctCjk() ? "300" : row.text == latin ? "100" : "-";
    std::printf("%-20s %14s %9s\n", row.what,
                p.exact ? std::to_string(p.medianMs).substr(0, 7).c_str() : "wrong", target);
  }
  return 0;
}
