#include "tests/support/x11_session.h"

#include <gtest/gtest.h>

#include <sstream>

// Xlib's macros (None, Bool, Status) clash with the test framework: it comes last.
#include "tests/support/x_paint.h"

namespace testing_support {

using nlohmann::json;

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

unsigned long hexNumber(const std::string& text) { return std::stoul(text, nullptr, 16); }

// The core modifier bits of an X event's state, by the names XKB gives them.
std::set<std::string> modifierNames(unsigned long state) {
  static const char* const NAMES[] = {"Shift", "Lock", "Control", "Mod1",
                                      "Mod2",  "Mod3", "Mod4",    "Mod5"};
  std::set<std::string> out;
  for (int bit = 0; bit < 8; ++bit)
    if (state & (1UL << bit)) out.insert(NAMES[bit]);
  return out;
}

// The buttons held in an X event's state (Button1Mask is bit 8).
std::set<int> heldButtons(unsigned long state) {
  std::set<int> out;
  for (int button = 1; button <= 5; ++button)
    if (state & (1UL << (7 + button))) out.insert(button);
  return out;
}

}  // namespace

X11Logger::X11Logger(const std::string& display, const std::vector<std::string>& args,
                     double originX, double originY)
    : process_(bin("input_logger"), args, {{"DISPLAY", display}}),
      originX_(originX),
      originY_(originY) {
  auto first = process_.readLine();
  if (first != "ready") throw std::runtime_error("logger did not start");
}

std::optional<Logged> X11Logger::next(std::chrono::milliseconds timeout) {
  while (auto line = process_.readLine(timeout)) {
    Line w = words(*line);
    if (w.empty()) continue;
    Logged r;
    if ((w[0] == "press" || w[0] == "release") && w.size() == 5) {
      int button = std::stoi(w[1]);
      if (button >= 4 && button <= 7) {
        // The wheel: X makes each step a click of buttons 4 (up), 5 (down), 6 (left)
        // and 7 (right); the press is the step.
        if (w[0] == "release") continue;
        r.kind = Logged::Kind::Wheel;
        r.axis = button <= 5 ? 'y' : 'x';
        r.steps = button % 2 == 1 ? 1 : -1;
        return r;
      }
      r.kind = w[0] == "press" ? Logged::Kind::Press : Logged::Kind::Release;
      r.button = button;
      r.x = std::stod(w[2]) - originX_;
      r.y = std::stod(w[3]) - originY_;
      return r;
    }
    if (w[0] == "motion" && w.size() == 4) {
      r.kind = Logged::Kind::Motion;
      r.x = std::stod(w[1]) - originX_;
      r.y = std::stod(w[2]) - originY_;
      r.held = heldButtons(hexNumber(w[3]));
      return r;
    }
    if (w[0] == "key" && w.size() == 4) {
      r.kind = Logged::Kind::Key;
      r.keysym = static_cast<uint32_t>(hexNumber(w[1]));
      r.modifiers = modifierNames(hexNumber(w[2]));
      r.text = unhex(w[3]);
      return r;
    }
    // Focus changes are no input records.
  }
  return std::nullopt;
}

std::vector<X11Logger::Line> X11Logger::lines(const std::function<bool(const Line&)>& last) {
  std::vector<Line> out;
  while (auto line = process_.readLine(std::chrono::seconds(10))) {
    out.push_back(words(*line));
    if (last(out.back())) return out;
  }
  ADD_FAILURE() << "the logger stopped before the expected line";
  return out;
}

std::vector<X11Logger::Line> X11Logger::keysUntilSentinel(DesktopSession& session) {
  session.expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  auto out = lines([](auto& w) { return w.size() == 4 && w[0] == "key" && w[1] == "ffc9"; });
  if (!out.empty()) {
    EXPECT_EQ(out.back()[2], "0") << "a modifier stayed down";
    out.pop_back();
  }
  return out;
}

std::string X11Logger::text(const std::vector<Line>& lines) {
  std::string out;
  for (auto& w : lines)
    if (w.size() == 4 && w[0] == "key") out += unhex(w[3]);
  for (char& c : out)
    if (c == '\r') c = '\n';
  return out;
}

X11Session::X11Session(std::vector<std::string> xvfbArgs)
    : xvfb_(1024, 768, std::move(xvfbArgs)) {
  startHelper({{"DISPLAY", xvfb_.display()}});
}

std::unique_ptr<X11Logger> X11Session::startLogger(const std::vector<std::string>& args) {
  return std::make_unique<X11Logger>(xvfb_.display(), args);
}

std::pair<int, int> X11Session::originOf(const std::string& display) const {
  for (const json& d : displays())
    if (d["id"] == display) return {d.value("originX", 0), d.value("originY", 0)};
  return {0, 0};
}

std::unique_ptr<LoggingClient> X11Session::showLogger(const std::string& display) {
  // One screen: the logger covers it, and positions are relative to the display's origin.
  auto [x, y] = originOf(display);
  return std::make_unique<X11Logger>(xvfb_.display(), std::vector<std::string>{}, x, y);
}

void X11Session::showPicture(const std::string& display, const DecodedPNG& picture) {
  auto [x, y] = originOf(display);
  paintPicture(xvfb_.display(), picture, x, y);
}

}  // namespace testing_support
