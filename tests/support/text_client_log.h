// SPDX-License-Identifier: MIT
// The log of the toolkit text-view test clients: options parsed from the command line,
// JSON lines on standard output, and the whole text mirrored to a file. Single-threaded.
//
// Every client (gtk3_text_view, gtk4_text_view, qt5_text_view) takes the same options:
//   --fullscreen        the window goes fullscreen (on the output the compositor picks)
//   --size WxH          the window's size in surface coordinates (default 640x480)
//   --title T           the window title (default the program's name)
//   --out FILE          after each change the whole text is written to FILE (through a
//                       temporary file and a rename, so a reader never sees half of it)
// and writes these lines, each flushed at once:
//   {"ev":"ready"}                         the window is mapped
//   {"ev":"focus","in":true|false}         the window gained or lost the keyboard focus
//   {"ev":"text","text":"..."}             the whole text, after every change, on SIGUSR1,
//                                          and once more on SIGTERM/SIGINT before exiting
//   {"ev":"button","button":B,"state":"press"|"release","x":X,"y":Y}
//   {"ev":"click","button":B,"n":N,"x":X,"y":Y}   N = 1, 2, 3: the toolkit's click count
//   {"ev":"scroll","dx":DX,"dy":DY}        steps; dy > 0 scrolls down, dx > 0 right
//   {"ev":"key","keysym":K,"mods":[...]}   a key press the window saw (mods among
//                                          "shift", "ctrl", "alt", "super")
// Buttons are numbered 1 left, 2 middle, 3 right. X, Y are window coordinates.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace text_client {

struct Options {
  bool fullscreen = false;
  int width = 640;
  int height = 480;
  std::string title;
  std::string outFile;
};

// Reads the options above; an unknown one or a bad value ends the program with a usage
// line on standard error. Toolkit options already taken out of argv are not seen here.
inline Options parseOptions(int argc, char** argv) {
  Options o;
  o.title = argc > 0 ? argv[0] : "text_view";
  auto usage = [&] {
    std::fprintf(stderr, "usage: %s [--fullscreen] [--size WxH] [--title T] [--out FILE]\n",
                 o.title.c_str());
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--size" && hasValue) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 ||
          o.height <= 0)
        usage();
    } else if (a == "--title" && hasValue) {
      o.title = argv[++i];
    } else if (a == "--out" && hasValue) {
      o.outFile = argv[++i];
    } else {
      usage();
    }
  }
  return o;
}

inline std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

inline void line(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

inline void ready() { line(R"({"ev":"ready"})"); }

inline void focus(bool in) {
  line(std::string(R"({"ev":"focus","in":)") + (in ? "true" : "false") + "}");
}

// Logs the whole text and, when asked for, mirrors it into the output file.
inline void text(const Options& o, const std::string& t) {
  line(R"({"ev":"text","text":)" + quote(t) + "}");
  if (o.outFile.empty()) return;
  std::string tmp = o.outFile + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), o.outFile.c_str());
  }
}

inline void button(int b, bool press, double x, double y) {
  char buf[160];
  std::snprintf(buf, sizeof buf, R"({"ev":"button","button":%d,"state":"%s","x":%.1f,"y":%.1f})",
                b, press ? "press" : "release", x, y);
  line(buf);
}

inline void click(int b, int n, double x, double y) {
  char buf[160];
  std::snprintf(buf, sizeof buf, R"({"ev":"click","button":%d,"n":%d,"x":%.1f,"y":%.1f})", b,
                n, x, y);
  line(buf);
}

inline void scroll(double dx, double dy) {
  char buf[120];
  std::snprintf(buf, sizeof buf, R"({"ev":"scroll","dx":%g,"dy":%g})", dx, dy);
  line(buf);
}

inline void key(unsigned keysym, bool shift, bool ctrl, bool alt, bool super) {
  std::vector<const char*> mods;
  if (shift) mods.push_back("\"shift\"");
  if (ctrl) mods.push_back("\"ctrl\"");
  if (alt) mods.push_back("\"alt\"");
  if (super) mods.push_back("\"super\"");
  std::string m;
  for (const char* s : mods) m += (m.empty() ? "" : ",") + std::string(s);
  line(R"({"ev":"key","keysym":)" + std::to_string(keysym) + R"(,"mods":[)" + m + "]}");
}

}  // namespace text_client
