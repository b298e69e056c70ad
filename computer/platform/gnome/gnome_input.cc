// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_input.h"

#include "computer/platform/gnome/gnome_input_typing.h"
#include "computer/platform/helper_error.h"

namespace computer::gnome {

namespace {

using platform::MouseEventType;

constexpr std::chrono::milliseconds ENGINE_WAIT{300};

// The Linux button code of a press or release, 0 for moves and drags.
struct ButtonChange {
  uint32_t evdev = 0;
  bool down = false;
};

ButtonChange buttonChange(const platform::MouseEvent& event) {
  switch (event.type) {
    case MouseEventType::LeftMouseDown: return {EVDEV_BUTTON_LEFT, true};
    case MouseEventType::LeftMouseUp: return {EVDEV_BUTTON_LEFT, false};
    case MouseEventType::RightMouseDown: return {EVDEV_BUTTON_RIGHT, true};
    case MouseEventType::RightMouseUp: return {EVDEV_BUTTON_RIGHT, false};
    case MouseEventType::OtherMouseDown:
      return {evdevButton(static_cast<uint32_t>(event.button)), true};
    case MouseEventType::OtherMouseUp:
      return {evdevButton(static_cast<uint32_t>(event.button)), false};
    default: return {};
  }
}

bool inside(double x, double y, const MonitorState& m) {
  return x >= 0 && y >= 0 && x < m.pixelWidth && y < m.pixelHeight;
}

}  // namespace

GnomeInput::GnomeInput(GnomeScreenCast& cast, GnomeDisplays& displays,
                       GDBusConnection* connection)
    : cast_(cast), displays_(displays), connection_(connection) {}

GnomeInput::~GnomeInput() {
  chords_.reset();  // the user's engine back, if a chord was cut short
  releaseAll();
  clipboard_.reset();
  input_.reset();
  engine_.reset();
  layout_.reset();
}

bool GnomeInput::available() {
  if (displays_.connectors().empty()) displays_.list();
  std::optional<InputRoute> route = cast_.inputRoute(displays_.connectors());
  if (!route) return false;
  if (!input_ || route->session != route_.session) {
    // A new session: what the old one held ended with it.
    chords_.reset();
    clipboard_.reset();
    input_.reset();
    input_ = std::make_unique<RemoteInput>(connection_, route->session);
    clipboard_ = std::make_unique<RemoteClipboard>(connection_, route->session);
  }
  route_ = *route;
  return true;
}

IbusTextEngine* GnomeInput::engine() {
  // ibus-daemon may start after the helper (the shell starts it late): asked again
  // until it answers.
  if (!engine_) {
    engine_ = IbusTextEngine::connect();
    chords_.reset();
  }
  return engine_.get();
}

LayoutReader* GnomeInput::layout() {
  if (!layout_) layout_ = LayoutReader::connect();
  return layout_.get();
}

bool GnomeInput::streamPoint(const platform::MouseEvent& event, std::string& stream,
                             double& x, double& y) {
  // The point on the display it was asked on, else on the display its global point
  // falls on, else at the asked pixel of the asked display (mutter keeps it on screen).
  std::optional<MonitorState> asked = displays_.monitor(event.pixel.display);
  std::optional<MonitorState> chosen;
  x = event.pixel.x;
  y = event.pixel.y;
  if (asked && inside(x, y, *asked)) {
    chosen = asked;
  } else if (auto list = displays_.list()) {
    for (const platform::RawDisplay& d : *list) {
      const platform::Rect& b = d.bounds;
      if (event.at.x < b.x || event.at.y < b.y || event.at.x >= b.x + b.width ||
          event.at.y >= b.y + b.height || b.width <= 0 || b.height <= 0)
        continue;
      std::optional<MonitorState> m = displays_.monitor(d.id);
      if (!m) continue;
      chosen = m;
      x = (event.at.x - b.x) * static_cast<double>(m->pixelWidth) / b.width;
      y = (event.at.y - b.y) * static_cast<double>(m->pixelHeight) / b.height;
      break;
    }
  }
  if (!chosen) chosen = asked;
  if (!chosen) return false;
  auto found = route_.streams.find(chosen->connector);
  if (found == route_.streams.end()) return false;
  stream = found->second;
  return true;
}

void GnomeInput::mouse(const platform::MouseEvent& event) {
  if (!available()) return;
  std::string stream;
  double x = 0, y = 0;
  if (streamPoint(event, stream, x, y)) input_->motion(stream, x, y);
  ButtonChange change = buttonChange(event);
  if (change.evdev) input_->button(change.evdev, change.down);
  input_->flush();
}

void GnomeInput::scroll(const platform::ScrollEvent& event) {
  if (!available()) return;
  postScroll(*input_, event.wheel1, event.wheel2);
  input_->flush();
}

void GnomeInput::key(const platform::KeyEvent& event) {
  if (!available() || !input_->primeKeyboard())
    throw HelperError::bad("could not create a key event");
  if (!chords_) chords_ = std::make_unique<ChordSender>(*input_, engine());
  if (!chords_->key(event.keyCode, event.down, event.flags) || !input_->flush())
    throw HelperError::bad("could not create a key event");
}

void GnomeInput::text(const std::u16string& text) {
  if (!available()) throw HelperError::bad("could not create a key event");
  IbusTextEngine* ibus = engine();
  // A chord's sender would give the engine back under the typist: none is kept across.
  chords_.reset();
  TypingOptions options;
  // A busy session focuses the engine and hands it the trigger late; a client that does
  // not use IBus costs this wait once per request (see engineMissed_).
  options.engineWait = ENGINE_WAIT;
  options.keepEngine = true;
  options.useEngine = !engineMissed_;
  TypingReport report = GnomeTypist(*input_, layout(), ibus, clipboard_.get(), options).type(text);
  engineMissed_ = engineMissed_ || report.engineMissed;
}

void GnomeInput::endRequest() {
  engineMissed_ = false;
  if (engine_ && engine_->active()) engine_->deactivate();
}

void GnomeInput::releaseAll() {
  if (input_) input_->releaseAll();
}

}  // namespace computer::gnome
