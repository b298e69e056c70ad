#include "tests/support/wlroots_session.h"

#include <gtest/gtest.h>

#include "tests/support/png_encode.h"

namespace testing_support {

using nlohmann::json;

namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Linux input button codes as X numbers them.
int buttonNumber(int code) {
  switch (code) {
    case 0x110: return 1;  // BTN_LEFT
    case 0x112: return 2;  // BTN_MIDDLE
    case 0x111: return 3;  // BTN_RIGHT
    default: return code;
  }
}

}  // namespace

void showPicture(Sway& sway, const std::string& output, const DecodedPNG& picture) {
  std::string path = sway.runtimeDir() + "/" + output + ".png";
  if (!writePNG(path, picture)) throw std::runtime_error("cannot write " + path);
  sway.spawn({"swaybg", "-o", output, "-i", path, "-m", "stretch"});
}

WlrootsLogger::WlrootsLogger(const Sway& sway, const std::string& appId, double scale)
    : process_(bin("wayland_logger"), {appId}, sway.clientEnv()), scale_(scale) {}

std::optional<Logged> WlrootsLogger::next(std::chrono::milliseconds timeout) {
  while (auto line = process_.readLine(timeout)) {
    json l = json::parse(*line);
    const std::string ev = l.value("ev", "");
    Logged r;
    if (ev == "enter" || ev == "motion") {
      r.kind = Logged::Kind::Motion;
      r.x = l["x"].get<double>() * scale_;
      r.y = l["y"].get<double>() * scale_;
      r.held = buttons_;
      lastX_ = r.x;
      lastY_ = r.y;
      return r;
    }
    if (ev == "button") {
      r.button = buttonNumber(l["button"]);
      bool pressed = l["state"] == 1;
      r.kind = pressed ? Logged::Kind::Press : Logged::Kind::Release;
      if (pressed) buttons_.insert(r.button);
      else buttons_.erase(r.button);
      r.x = lastX_;
      r.y = lastY_;
      return r;
    }
    if (ev == "discrete") {
      r.kind = Logged::Kind::Wheel;
      r.axis = l["axis"] == 0 ? 'y' : 'x';
      r.steps = l["steps"];
      return r;
    }
    if (ev == "mods") depressed_ = l["depressed"];
    if (ev == "key") {
      int key = l["key"];
      if (l["state"] != 1) {
        keys_.erase(key);
        continue;
      }
      keys_.insert(key);
      lastKey_ = key;
      r.kind = Logged::Kind::Key;
      r.keysym = l["sym"];
      for (const json& m : l["mods"]) r.modifiers.insert(m.get<std::string>());
      r.text = unhex(l["text"].get<std::string>());
      return r;
    }
  }
  return std::nullopt;
}

std::string WlrootsLogger::stillHeld() const {
  std::string out;
  for (int key : keys_)
    if (key != lastKey_) out += "key " + std::to_string(key) + " ";
  if (depressed_ != 0) out += "modifiers " + std::to_string(depressed_);
  return out;
}

std::vector<json> WlrootsLogger::lines(const std::function<bool(const json&)>& last,
                                       std::chrono::milliseconds timeout) {
  std::vector<json> out;
  while (auto line = process_.readLine(timeout)) {
    out.push_back(json::parse(*line));
    if (last(out.back())) return out;
  }
  ADD_FAILURE() << "the logger stopped before the expected line";
  return out;
}

void WlrootsLogger::waitShown() {
  bool sized = false, pointer = false, keyboard = false;
  lines([&](const json& l) {
    if (l["ev"] == "configure" && l["width"] != 0) sized = true;
    if (l["ev"] == "seat") {
      pointer = l["pointer"];
      keyboard = l["keyboard"];
    }
    return sized && pointer && keyboard;
  });
}

WlrootsSession::WlrootsSession() : sway_(2, config()) {
  startHelper(sway_.clientEnv());
  // The helper's devices exist before any logger starts, so no logger misses them.
  expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
}

std::vector<std::string> WlrootsSession::config() {
  return {"output HEADLESS-1 mode 1280x720 position 0 0 scale 1",
          "output HEADLESS-2 mode 1280x720 position 1280 0 scale 2",
          "focus_follows_mouse no",
          "workspace 1 output HEADLESS-1",
          "workspace 2 output HEADLESS-2"};
}

std::string WlrootsSession::first() const {
  for (const json& d : displays())
    if (d["originX"] == 0) return d["id"];
  return "";
}

std::string WlrootsSession::second() const {
  for (const json& d : displays())
    if (d["originX"] == 1280) return d["id"];
  return "";
}

std::unique_ptr<WlrootsLogger> WlrootsSession::loggerOn(int workspace) {
  sway_.swaymsg({"workspace", "number", std::to_string(workspace)});
  auto logger = std::make_unique<WlrootsLogger>(sway_, "logger-" + std::to_string(workspace),
                                                scaleOf(workspace == 2 ? second() : first()));
  logger->waitShown();
  return logger;
}

void WlrootsSession::showPicture(const std::string& display, const DecodedPNG& picture) {
  // Headless outputs draw the pointer into their frames: hidden once it rests, so that
  // a capture shows the picture alone. (Hidden, it has no focus until it moves again;
  // not for sessions that click.)
  sway_.swaymsg({"seat", "*", "hide_cursor", "100"});
  testing_support::showPicture(sway_, display == second() ? "HEADLESS-2" : "HEADLESS-1", picture);
}

std::unique_ptr<LoggingClient> WlrootsSession::showLogger(const std::string& display) {
  return loggerOn(display == second() ? 2 : 1);
}

}  // namespace testing_support
