// SPDX-License-Identifier: MIT
// A Wayland client for the capture tests: one window, fullscreen on the named output,
// showing four solid quadrants of given colours, so that a capture's pixels can be checked
// exactly away from the quadrant edges (which scaling may blend).
//
//   colour_window OUTPUT TOP_LEFT TOP_RIGHT BOTTOM_LEFT BOTTOM_RIGHT
//
// OUTPUT is the output's name (such as Meta-0), its current mode (such as 1920x1080) or
// its index in the registry's order;
// colours are RRGGBB in hex. Prints "ready WIDTH HEIGHT" (the window's size) once a frame
// of that size has been shown, and again after every new size.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

struct Output {
  wl_output* output = nullptr;
  std::string name;  // wl_output 4 names it; older versions leave only the mode
  std::string mode;  // current mode as WIDTHxHEIGHT
};

struct Window {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  std::vector<Output> outputs;
  wl_surface* surface = nullptr;
  int width = 0, height = 0;      // asked by the last configure
  int shownWidth = 0, shownHeight = 0;
  uint32_t colours[4] = {};
};

void bufferRelease(void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); }
const wl_buffer_listener BUFFER_LISTENER = {bufferRelease};

void frameDone(void* data, wl_callback* callback, uint32_t) {
  wl_callback_destroy(callback);
  auto& w = *static_cast<Window*>(data);
  std::printf("ready %d %d\n", w.shownWidth, w.shownHeight);
  std::fflush(stdout);
}
const wl_callback_listener FRAME_LISTENER = {frameDone};

void draw(Window& w) {
  const int width = w.width > 0 ? w.width : 640, height = w.height > 0 ? w.height : 480;
  const int stride = width * 4;
  const size_t size = size_t(stride) * height;
  int fd = memfd_create("colour-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, off_t(size)) != 0) std::exit(1);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) std::exit(1);
  auto* pixels = static_cast<uint32_t*>(data);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] =
          0xff000000u | w.colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
  munmap(data, size);
  wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, int32_t(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride,
                                                WL_SHM_FORMAT_XRGB8888);
  wl_buffer_add_listener(buffer, &BUFFER_LISTENER, nullptr);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(w.surface, buffer, 0, 0);
  wl_surface_damage(w.surface, 0, 0, width, height);
  wl_callback_add_listener(wl_surface_frame(w.surface), &FRAME_LISTENER, &w);
  wl_surface_commit(w.surface);
  w.shownWidth = width;
  w.shownHeight = height;
}

void xdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto& w = *static_cast<Window*>(data);
  xdg_surface_ack_configure(surface, serial);
  if (w.width != w.shownWidth || w.height != w.shownHeight || w.shownWidth == 0) draw(w);
}
const xdg_surface_listener XDG_SURFACE_LISTENER = {xdgSurfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto& w = *static_cast<Window*>(data);
  w.width = width;
  w.height = height;
}
void toplevelClose(void*, xdg_toplevel*) { std::exit(0); }
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener TOPLEVEL_LISTENER = {toplevelConfigure, toplevelClose,
                                                 toplevelBounds, toplevelCapabilities};

void ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener WM_BASE_LISTENER = {ping};

Output* outputOf(Window& w, wl_output* output) {
  for (auto& o : w.outputs)
    if (o.output == output) return &o;
  return nullptr;
}
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t) {}
void outputMode(void* data, wl_output* output, uint32_t flags, int32_t width, int32_t height,
                int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  if (Output* o = outputOf(*static_cast<Window*>(data), output))
    o->mode = std::to_string(width) + "x" + std::to_string(height);
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
void outputName(void* data, wl_output* output, const char* name) {
  if (Output* o = outputOf(*static_cast<Window*>(data), output)) o->name = name;
}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener OUTPUT_LISTENER = {outputGeometry, outputMode,  outputDone,
                                            outputScale,    outputName, outputDescription};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& w = *static_cast<Window*>(data);
  auto bind = [&](const wl_interface* iface, uint32_t most) {
    return wl_registry_bind(registry, name, iface, version < most ? version : most);
  };
  if (!std::strcmp(interface, wl_compositor_interface.name)) {
    w.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (!std::strcmp(interface, wl_shm_interface.name)) {
    w.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (!std::strcmp(interface, xdg_wm_base_interface.name)) {
    w.wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(w.wmBase, &WM_BASE_LISTENER, &w);
  } else if (!std::strcmp(interface, wl_output_interface.name)) {
    w.outputs.push_back({static_cast<wl_output*>(bind(&wl_output_interface, 4)), "", ""});
    wl_output_add_listener(w.outputs.back().output, &OUTPUT_LISTENER, &w);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: colour_window OUTPUT TL TR BL BR\n");
    return 2;
  }
  Window w;
  for (int i = 0; i < 4; ++i) w.colours[i] = uint32_t(std::strtoul(argv[2 + i], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "colour_window: no compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &w);
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);  // the outputs' names
  if (!w.compositor || !w.shm || !w.wmBase || w.outputs.empty()) {
    std::fprintf(stderr, "colour_window: the compositor lacks a needed global\n");
    return 1;
  }
  wl_output* target = nullptr;
  const std::string wanted = argv[1];
  for (size_t i = 0; i < w.outputs.size(); ++i)
    if (w.outputs[i].name == wanted || w.outputs[i].mode == wanted || std::to_string(i) == wanted)
      target = w.outputs[i].output;
  if (!target) {
    std::fprintf(stderr, "colour_window: no output %s\n", argv[1]);
    return 1;
  }
  w.surface = wl_compositor_create_surface(w.compositor);
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(w.wmBase, w.surface);
  xdg_surface_add_listener(xdgSurface, &XDG_SURFACE_LISTENER, &w);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  xdg_toplevel_add_listener(toplevel, &TOPLEVEL_LISTENER, &w);
  xdg_toplevel_set_title(toplevel, "colour window");
  xdg_toplevel_set_app_id(toplevel, "kestrovan-colours");
  xdg_toplevel_set_fullscreen(toplevel, target);
  wl_surface_commit(w.surface);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
