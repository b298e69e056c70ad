// SPDX-License-Identifier: MIT
// A Wayland client for the input tests and the typing benchmark: one toplevel window,
// fullscreen on whichever output the compositor gives it, that logs every pointer and
// keyboard event it receives as one JSON line on standard output. Keys are read through
// xkbcommon with the keymap the compositor sent, as any client reads them, so the text
// of a key ("text", its UTF-8 bytes in hex) is what an application would insert.
//
//   wayland_logger [APP_ID]
//
// Lines: {"ev":"ready"} once the window shows; "configure" (width, height); "seat"
// (pointer, keyboard: the devices the seat has); pointer
// "enter"/"motion" (surface-local x, y), "leave", "button" (button, state), "axis"
// (axis, value), "discrete" (axis, steps), "source", "frame"; keyboard "keymap" (size),
// "kenter" (keys held), "kleave", "mods" (depressed, latched, locked, group) and "key"
// (key, state, sym, text, mods: the active modifier names at that key).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

struct Logger {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 0, height = 0;          // size asked by the last toplevel configure
  int bufferWidth = 0, bufferHeight = 0;
  bool ready = false;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

void line(const std::string& json) {
  std::fputs(json.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(const char* bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
    out += DIGITS[*p >> 4];
    out += DIGITS[*p & 15];
  }
  return out;
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// ---------------------------------------------------------------- window

void bufferRelease(void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); }
const wl_buffer_listener BUFFER_LISTENER = {bufferRelease};

// A fresh mid-grey buffer of the window's size, attached and committed.
void draw(Logger& l) {
  int w = l.width > 0 ? l.width : 640, h = l.height > 0 ? l.height : 480;
  int stride = w * 4;
  size_t size = static_cast<size_t>(stride) * h;
  int fd = memfd_create("wayland-logger", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(1);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) std::exit(1);
  std::memset(data, 0x80, size);
  munmap(data, size);
  wl_shm_pool* pool = wl_shm_create_pool(l.shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
  wl_buffer_add_listener(buffer, &BUFFER_LISTENER, nullptr);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(l.surface, buffer, 0, 0);
  wl_surface_damage(l.surface, 0, 0, w, h);
  wl_surface_commit(l.surface);
  l.bufferWidth = w;
  l.bufferHeight = h;
}

void xdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto& l = *static_cast<Logger*>(data);
  xdg_surface_ack_configure(surface, serial);
  if (!l.ready || l.width != l.bufferWidth || l.height != l.bufferHeight) draw(l);
  if (!l.ready) {
    l.ready = true;
    line("{\"ev\":\"ready\"}");
  }
}
const xdg_surface_listener XDG_SURFACE_LISTENER = {xdgSurfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto& l = *static_cast<Logger*>(data);
  l.width = width;
  l.height = height;
  line("{\"ev\":\"configure\",\"width\":" + std::to_string(width) +
       ",\"height\":" + std::to_string(height) + "}");
}
void toplevelClose(void*, xdg_toplevel*) { std::exit(0); }
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener TOPLEVEL_LISTENER = {toplevelConfigure, toplevelClose,
                                                 toplevelBounds, toplevelCapabilities};

void ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener WM_BASE_LISTENER = {ping};

// ---------------------------------------------------------------- pointer

void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  line("{\"ev\":\"enter\",\"x\":" + number(wl_fixed_to_double(x)) +
       ",\"y\":" + number(wl_fixed_to_double(y)) + "}");
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) { line("{\"ev\":\"leave\"}"); }
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  line("{\"ev\":\"motion\",\"x\":" + number(wl_fixed_to_double(x)) +
       ",\"y\":" + number(wl_fixed_to_double(y)) + "}");
}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t time, uint32_t button,
                   uint32_t state) {
  line("{\"ev\":\"button\",\"button\":" + std::to_string(button) +
       ",\"state\":" + std::to_string(state) + ",\"time\":" + std::to_string(time) + "}");
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  line("{\"ev\":\"axis\",\"axis\":" + std::to_string(axis) +
       ",\"value\":" + number(wl_fixed_to_double(value)) + "}");
}
void pointerFrame(void*, wl_pointer*) { line("{\"ev\":\"frame\"}"); }
void pointerAxisSource(void*, wl_pointer*, uint32_t source) {
  line("{\"ev\":\"source\",\"source\":" + std::to_string(source) + "}");
}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) {
  line("{\"ev\":\"discrete\",\"axis\":" + std::to_string(axis) +
       ",\"steps\":" + std::to_string(steps) + "}");
}
void pointerValue120(void*, wl_pointer*, uint32_t, int32_t) {}  // seat version 8 only
const wl_pointer_listener POINTER_LISTENER = {pointerEnter, pointerLeave, pointerMotion,
                                              pointerButton, pointerAxis, pointerFrame,
                                              pointerAxisSource, pointerAxisStop,
                                              pointerAxisDiscrete, pointerValue120};

// ---------------------------------------------------------------- keyboard

void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& l = *static_cast<Logger*>(data);
  bool ok = false;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      xkb_keymap* keymap = xkb_keymap_new_from_buffer(
          l.xkb, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
          XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(map, size);
      if (keymap) {
        xkb_state_unref(l.state);
        xkb_keymap_unref(l.keymap);
        l.keymap = keymap;
        l.state = xkb_state_new(keymap);
        ok = true;
      }
    }
  }
  close(fd);
  line("{\"ev\":\"keymap\",\"size\":" + std::to_string(size) +
       ",\"ok\":" + (ok ? "true" : "false") + "}");
}

void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
  std::string list;
  for (size_t i = 0; i < keys->size / sizeof(uint32_t); ++i)
    list += (i ? "," : "") + std::to_string(static_cast<uint32_t*>(keys->data)[i]);
  line("{\"ev\":\"kenter\",\"keys\":[" + list + "]}");
}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) { line("{\"ev\":\"kleave\"}"); }

void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& l = *static_cast<Logger*>(data);
  std::string sym = "0", text, mods;
  if (l.state) {
    xkb_keycode_t code = key + 8;
    char name[64];
    std::snprintf(name, sizeof name, "%u", xkb_state_key_get_one_sym(l.state, code));
    sym = name;
    char utf8[128] = "";
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
      xkb_state_key_get_utf8(l.state, code, utf8, sizeof utf8);
    text = hex(utf8);
    for (const char* mod : {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT,
                            XKB_MOD_NAME_LOGO})
      if (xkb_state_mod_name_is_active(l.state, mod, XKB_STATE_MODS_EFFECTIVE) > 0)
        mods += std::string(mods.empty() ? "" : ",") + "\"" + mod + "\"";
  }
  line("{\"ev\":\"key\",\"key\":" + std::to_string(key) + ",\"state\":" +
       std::to_string(state) + ",\"sym\":" + sym + ",\"text\":\"" + text + "\",\"mods\":[" +
       mods + "]}");
}

void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed,
                       uint32_t latched, uint32_t locked, uint32_t group) {
  auto& l = *static_cast<Logger*>(data);
  if (l.state) xkb_state_update_mask(l.state, depressed, latched, locked, 0, 0, group);
  line("{\"ev\":\"mods\",\"depressed\":" + std::to_string(depressed) +
       ",\"latched\":" + std::to_string(latched) + ",\"locked\":" + std::to_string(locked) +
       ",\"group\":" + std::to_string(group) + "}");
}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener KEYBOARD_LISTENER = {keyboardKeymap, keyboardEnter, keyboardLeave,
                                                keyboardKey, keyboardModifiers,
                                                keyboardRepeat};

// ---------------------------------------------------------------- seat and registry

// Devices come and go with the capabilities (a virtual keyboard is one): a device that
// went away is released, one that came is taken, so the logger follows every change.
void seatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto& l = *static_cast<Logger*>(data);
  bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
  bool hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  line(std::string("{\"ev\":\"seat\",\"pointer\":") + (hasPointer ? "true" : "false") +
       ",\"keyboard\":" + (hasKeyboard ? "true" : "false") + "}");
  if (hasPointer && !l.pointer) {
    l.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(l.pointer, &POINTER_LISTENER, &l);
  } else if (!hasPointer && l.pointer) {
    wl_pointer_release(l.pointer);
    l.pointer = nullptr;
  }
  if (hasKeyboard && !l.keyboard) {
    l.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(l.keyboard, &KEYBOARD_LISTENER, &l);
  } else if (!hasKeyboard && l.keyboard) {
    wl_keyboard_release(l.keyboard);
    l.keyboard = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT_LISTENER = {seatCapabilities, seatName};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& l = *static_cast<Logger*>(data);
  auto bind = [&](const wl_interface* iface, uint32_t most) {
    return wl_registry_bind(registry, name, iface, version < most ? version : most);
  };
  if (!std::strcmp(interface, wl_compositor_interface.name)) {
    l.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (!std::strcmp(interface, wl_shm_interface.name)) {
    l.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (!std::strcmp(interface, xdg_wm_base_interface.name)) {
    l.wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(l.wmBase, &WM_BASE_LISTENER, &l);
  } else if (!std::strcmp(interface, wl_seat_interface.name) && !l.seat) {
    l.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 7));
    wl_seat_add_listener(l.seat, &SEAT_LISTENER, &l);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  Logger l;
  l.display = wl_display_connect(nullptr);
  if (!l.display) {
    std::fprintf(stderr, "wayland_logger: no compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(l.display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &l);
  wl_display_roundtrip(l.display);
  if (!l.compositor || !l.shm || !l.wmBase || !l.seat) {
    std::fprintf(stderr, "wayland_logger: the compositor lacks a needed global\n");
    return 1;
  }
  l.surface = wl_compositor_create_surface(l.compositor);
  l.xdgSurface = xdg_wm_base_get_xdg_surface(l.wmBase, l.surface);
  xdg_surface_add_listener(l.xdgSurface, &XDG_SURFACE_LISTENER, &l);
  l.toplevel = xdg_surface_get_toplevel(l.xdgSurface);
  xdg_toplevel_add_listener(l.toplevel, &TOPLEVEL_LISTENER, &l);
  xdg_toplevel_set_title(l.toplevel, "input logger");
  xdg_toplevel_set_app_id(l.toplevel, argc > 1 ? argv[1] : "kestrovan-logger");
  xdg_toplevel_set_fullscreen(l.toplevel, nullptr);
  wl_surface_commit(l.surface);
  while (wl_display_dispatch(l.display) != -1) {
  }
  return 0;
}
