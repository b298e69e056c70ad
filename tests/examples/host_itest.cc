// SPDX-License-Identifier: MIT
// examples/host.py end to end: the host kit drives both real helpers against a private
// Xvfb (a busy screen, a logging window with the focus) and a private PulseAudio daemon
// speaking a recording, and must save the capture, type, and print the transcripts.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "tests/support/helper_process.h"
#include "tests/support/png_decode.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/speech_audio.h"
#include "tests/support/xvfb.h"

#include <X11/Xutil.h>

#include "tests/support/x_client.h"

namespace {

using testing_support::HelperProcess;

std::string bin(const std::string& name) { return testing_support::binDir() + "/" + name; }

// A window over the whole screen whose background is random noise, so a capture is a
// PNG that barely compresses and its answer line runs to megabytes. Returns the
// pixels as 0xRRGGBB.
std::vector<uint32_t> showNoise(Display* display, int width, int height) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  std::mt19937 random(12);
  for (uint32_t& pixel : pixels) pixel = random() & 0xffffff;
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  Pixmap pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
  XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                               DefaultDepth(display, screen), ZPixmap, 0, nullptr, width,
                               height, 32, 0);
  image->data = reinterpret_cast<char*>(pixels.data());
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XFreeGC(display, gc);
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = pixmap;
  attributes.override_redirect = True;
  Window window = XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent,
                                CWBackPixmap | CWOverrideRedirect, &attributes);
  XMapRaised(display, window);
  XFreePixmap(display, pixmap);
  XSync(display, False);
  return pixels;
}

// The lines the host prints until one starts with `prefix` (that one included).
std::vector<std::string> linesUntil(HelperProcess& host, const std::string& prefix,
                                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
  std::vector<std::string> lines;
  while (auto line = host.readLine(timeout)) {
    lines.push_back(*line);
    if (line->rfind(prefix, 0) == 0) return lines;
  }
  ADD_FAILURE() << "the host ended or stalled before a line starting with " << prefix;
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(HostKit, CapturesTypesAndPrintsLiveTranscripts) {
  const int width = 1920, height = 1080;
  testing_support::Xvfb server(width, height);
  testing_support::PulseDaemon daemon;
  HelperProcess logger(bin("input_logger"), {}, {{"DISPLAY", server.display()}});
  ASSERT_EQ(logger.readLine(), "ready");
  auto client = testing_support::connectX(server.display());
  std::vector<uint32_t> noise = showNoise(client.get(), width, height);

  char folder[] = "/tmp/kestrovan-host-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  std::string png = std::string(folder) + "/screen.png";
  std::map<std::string, std::string> env = daemon.clientEnv();
  env["DISPLAY"] = server.display();
  HelperProcess host("/usr/bin/python3",
                     {std::string(KESTROVAN_SOURCE_DIR) + "/examples/host.py", "--computer",
                      bin("kestrovan-computer"), "--speech", bin("kestrovan-speech"),
                      "--capture", png, "--type", "Host kit: caf\xc3\xa9!"},
                     env);

  std::vector<std::string> before = linesUntil(host, "listening");
  std::string text = joined(before);
  EXPECT_NE(text.find(": screen 1920x1080 at (0, 0) primary\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"input\": true"), std::string::npos) << text;
  size_t size = text.find("Base64 text of ");
  ASSERT_NE(size, std::string::npos) << text;
  EXPECT_GT(std::stoull(text.substr(size + 15)), 4u << 20)
      << "the answer line must dwarf a 64 KiB limit";
  EXPECT_NE(text.find("typed: \"Host kit: caf\\u00e9!\""), std::string::npos) << text;

  // The saved file is the screen, pixel for pixel.
  std::ifstream file(png, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  auto decoded = testing_support::decodePNG(bytes);
  ASSERT_TRUE(decoded) << "not a PNG: " << png;
  ASSERT_EQ(decoded->width, uint32_t(width));
  ASSERT_EQ(decoded->height, uint32_t(height));
  for (size_t i : {size_t(0), size_t(width) * 500 + 700, noise.size() - 1}) {
    uint32_t rgb = uint32_t(decoded->rgb[i * 3]) << 16 |
                   uint32_t(decoded->rgb[i * 3 + 1]) << 8 | decoded->rgb[i * 3 + 2];
    EXPECT_EQ(rgb, noise[i]) << "pixel " << i;
  }

  // The focused window received the text.
  std::string typed;
  while (typed.find('!') == std::string::npos) {
    auto line = logger.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(line) << "typed so far: " << typed;
    std::istringstream words(*line);
    std::string kind, keysym, state, hex;
    words >> kind >> keysym >> state >> hex;
    if (kind != "key" || hex == "-") continue;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      typed.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  EXPECT_EQ(typed, "Host kit: caf\xc3\xa9!");

  // Speech: partial transcripts while the recording plays, the final one after Enter.
  testing_support::Recording speech = testing_support::goForward();
  daemon.feed(speech.samples);
  daemon.feed(testing_support::silence(0.5));
  daemon.waitFed();
  std::vector<std::string> partials = linesUntil(host, "partial: ");
  host.writeLine("");
  std::vector<std::string> after = linesUntil(host, "helpers ended");
  text = joined(after);
  size_t final = text.find("final: ");
  ASSERT_NE(final, std::string::npos) << text;
  EXPECT_NE(text.substr(final, text.find('\n', final) - final).find("forward"), std::string::npos)
      << text;
  EXPECT_LT(text.find("final: "), text.find("speech: stopped")) << text;
  EXPECT_EQ(after.back(), "helpers ended with 0 and 0");
  host.closeInput();
  EXPECT_EQ(host.wait(std::chrono::seconds(20)), 0) << host.stderrText();
  EXPECT_EQ(host.stderrText(), "");
  std::remove(png.c_str());
  rmdir(folder);
}

}  // namespace
