// The display services on X11: RandR monitors as displays, named from their outputs'
// EDID or their own names. Every call uses the backend's connection and reads afresh.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_backend.h"
#include "computer/platform/x11/x11_connection.h"

namespace computer::x11 {

using namespace platform;

namespace {

struct FreeMonitors {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
using Monitors = std::unique_ptr<XRRMonitorInfo, FreeMonitors>;

struct FreeResources {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutputInfo {
  void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct FreeXData {
  void operator()(void* data) const { XFree(data); }
};

// Whether the server speaks RandR 1.5, the first version with monitors.
bool hasMonitors(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

// The active monitors of the default screen, in the server's order; nullopt when the
// server answered with an error.
std::optional<std::pair<Monitors, int>> activeMonitors(Display* display) {
  int count = 0;
  x11::trapErrors(display);
  Monitors monitors(XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
  if (x11::trappedError(display) != Success || count < 0) return std::nullopt;
  if (!monitors) count = 0;
  return std::make_pair(std::move(monitors), count);
}

// What names an active monitor: its first output (None when it has none) and its own
// name, the one xrandr and the desktop's display settings show.
struct MonitorNames {
  RROutput firstOutput = None;
  std::string name;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                                         : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    static const uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

// The name of an atom as UTF-8 without control characters (names that are not UTF-8
// are read as Latin-1, the protocol's own encoding); empty when the server has none.
std::string atomText(Display* display, Atom atom) {
  x11::trapErrors(display);
  std::unique_ptr<char, FreeXData> raw(XGetAtomName(display, atom));
  if (x11::trappedError(display) != Success || !raw) return {};
  std::string name(raw.get());
  bool utf8 = isUtf8(name);
  std::string text;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || (!utf8 && byte >= 0x80 && byte < 0xa0)) continue;
    if (utf8 || byte < 0x80) {
      text.push_back(c);
    } else {
      text.push_back(char(0xc0 | (byte >> 6)));
      text.push_back(char(0x80 | (byte & 0x3f)));
    }
  }
  return text;
}

// The names of the active monitor whose name atom is `id`; nullopt when no active
// monitor has that name.
std::optional<MonitorNames> monitorNamed(Display* display, uint32_t id) {
  if (!hasMonitors(display)) return std::nullopt;
  auto monitors = activeMonitors(display);
  if (!monitors) return std::nullopt;
  for (int i = 0; i < monitors->second; ++i) {
    const XRRMonitorInfo& monitor = monitors->first.get()[i];
    if (static_cast<uint32_t>(monitor.name) != id) continue;
    MonitorNames names;
    if (monitor.noutput > 0 && monitor.outputs) names.firstOutput = monitor.outputs[0];
    names.name = atomText(display, monitor.name);
    return names;
  }
  return std::nullopt;
}

// The product name of an EDID block (display descriptor 0xFC), as printable ASCII with
// the padding removed; empty when the block has none.
std::string edidProductName(const unsigned char* edid, size_t size) {
  static const unsigned char HEADER[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  if (size < 128 || std::memcmp(edid, HEADER, sizeof HEADER) != 0) return {};
  for (size_t offset = 54; offset + 18 <= 126; offset += 18) {
    const unsigned char* descriptor = edid + offset;
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0) continue;
    if (descriptor[3] != 0xfc) continue;
    std::string name;
    for (size_t i = 5; i < 18 && descriptor[i] != 0x0a; ++i)
      if (descriptor[i] >= 0x20 && descriptor[i] <= 0x7e) name.push_back(char(descriptor[i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    size_t start = name.find_first_not_of(' ');
    return start == std::string::npos ? std::string{} : name.substr(start);
  }
  return {};
}

// The EDID product name of the output, when its EDID property carries one.
std::optional<std::string> outputProductName(Display* display, RROutput output) {
  Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edidAtom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  x11::trapErrors(display);
  int status = XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False,
                                    AnyPropertyType, &type, &format, &count, &remaining, &raw);
  std::unique_ptr<unsigned char, FreeXData> data(raw);
  if (x11::trappedError(display) != Success || status != Success || !data) return std::nullopt;
  if (format != 8) return std::nullopt;
  std::string name = edidProductName(data.get(), count);
  if (name.empty()) return std::nullopt;
  return name;
}

// The output's own name, such as "eDP-1" or "HDMI-1".
std::optional<std::string> outputName(Display* display, RROutput output) {
  x11::trapErrors(display);
  std::unique_ptr<XRRScreenResources, FreeResources> resources(
      XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
  std::unique_ptr<XRROutputInfo, FreeOutputInfo> info(
      resources ? XRRGetOutputInfo(display, resources.get(), output) : nullptr);
  if (x11::trappedError(display) != Success || !info || !info->name) return std::nullopt;
  return std::string(info->name, static_cast<size_t>(std::max(info->nameLen, 0)));
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Whether the output is a laptop's own panel, by the names drivers give such outputs.
bool outputIsBuiltin(Display* display, RROutput output) {
  std::optional<std::string> name = outputName(display, output);
  if (!name) return false;
  return startsWithNoCase(*name, "eDP") || startsWithNoCase(*name, "LVDS") ||
         startsWithNoCase(*name, "DSI");
}

}  // namespace

std::optional<std::vector<RawDisplay>> activeDisplayList(Connection& connection) {
  std::vector<RawDisplay> list;
  Display* display = connection.open();
  if (!display) return list;

  if (!hasMonitors(display)) {
    // Without monitors the whole screen is the one display, named by its number.
    int screen = DefaultScreen(display);
    RawDisplay whole;
    whole.id = static_cast<uint32_t>(screen);
    int64_t width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    whole.bounds = Rect{0, 0, double(width), double(height)};
    whole.mode = DisplayMode{width, height, double(width)};
    whole.main = true;
    list.push_back(whole);
    return list;
  }

  auto monitors = activeMonitors(display);
  if (!monitors) return std::nullopt;
  for (int i = 0; i < monitors->second; ++i) {
    const XRRMonitorInfo& monitor = monitors->first.get()[i];
    RawDisplay raw;
    raw.id = static_cast<uint32_t>(monitor.name);
    raw.bounds = Rect{double(monitor.x), double(monitor.y), double(monitor.width),
                      double(monitor.height)};
    // X coordinates are pixels: one point is one pixel.
    raw.mode = DisplayMode{monitor.width, monitor.height, double(monitor.width)};
    raw.main = monitor.primary != 0;
    list.push_back(raw);
  }
  // A server with no primary output flags no monitor, yet one display is always the
  // main one: then it is the first, the one the server lists first.
  bool anyMain = std::any_of(list.begin(), list.end(), [](const RawDisplay& d) { return d.main; });
  if (!anyMain && !list.empty()) list.front().main = true;
  return list;
}

// A monitor's product name from EDID; without one, the name the user sees for it in
// xrandr and the display settings ("HDMI-1", "DP-2", or a name given with
// --setmonitor). A laptop panel without a product name has none, so the core calls it
// "Built-in Display" rather than "eDP-1".
std::optional<std::string> screenName(Connection& connection, uint32_t displayId) {
  Display* display = connection.open();
  if (!display) return std::nullopt;
  std::optional<MonitorNames> monitor = monitorNamed(display, displayId);
  if (!monitor) return std::nullopt;
  if (monitor->firstOutput != None) {
    if (auto product = outputProductName(display, monitor->firstOutput)) return product;
    if (outputIsBuiltin(display, monitor->firstOutput)) return std::nullopt;
  }
  if (monitor->name.empty()) return std::nullopt;
  return monitor->name;
}

bool displayIsBuiltin(Connection& connection, uint32_t displayId) {
  Display* display = connection.open();
  if (!display) return false;
  std::optional<MonitorNames> monitor = monitorNamed(display, displayId);
  if (!monitor || monitor->firstOutput == None) return false;
  return outputIsBuiltin(display, monitor->firstOutput);
}

}  // namespace computer::x11
