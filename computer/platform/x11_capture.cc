// The X11 form of captureDisplay: the root window's pixels over the monitor's
// rectangle, through shared memory (MIT-SHM) when the server offers it, else through
// the socket. Main thread; the image owns its connection and memory until dropped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <memory>

#include "computer/platform/platform.h"
#include "computer/platform/x11_connection.h"

namespace computer::platform {

namespace {

// What an image holds on to: the connection it came from, the XImage, and the
// shared-memory segment when there is one. Released in reverse order.
struct Grab {
  x11::Connection connection;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  bool mapped = false;

  ~Grab() { release(); }

  // Gives back the image and the segment; the connection stays open.
  void release() {
    Display* display = connection.get();
    if (attached) {
      // Sent without waiting: closing the connection flushes it, and the server
      // detaches a closing client's segments in any case.
      XShmDetach(display, &segment);
      attached = false;
    }
    if (image) {
      if (mapped) image->data = nullptr;  // the segment is not Xlib's to free
      XDestroyImage(image);
      image = nullptr;
    }
    if (mapped) {
      shmdt(segment.shmaddr);
      mapped = false;
    }
  }
};

// The monitor's rectangle in root-window pixels, clipped to the screen.
struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

std::optional<Area> monitorArea(uint32_t displayId, int screenWidth, int screenHeight) {
  std::optional<std::vector<RawDisplay>> displays = activeDisplayList();
  if (!displays) return std::nullopt;
  for (const RawDisplay& display : *displays) {
    if (display.id != displayId) continue;
    double left = std::max(0.0, display.bounds.x);
    double top = std::max(0.0, display.bounds.y);
    double right = std::min<double>(screenWidth, display.bounds.x + display.bounds.width);
    double bottom = std::min<double>(screenHeight, display.bounds.y + display.bounds.height);
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    return Area{int(left), int(top), unsigned(right - left), unsigned(bottom - top)};
  }
  return std::nullopt;
}

// Only 32-bit pixels of a TrueColor visual, 8 bits per colour, in the client's byte
// order, can be handed on.
std::optional<PixelFormat> pixelFormat(const XImage* image, const Visual* visual) {
  if (visual->c_class != TrueColor) return std::nullopt;
  if (image->depth != 24 && image->depth != 32) return std::nullopt;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return std::nullopt;
  if (image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF)
    return PixelFormat::Bgrx;
  if (image->red_mask == 0xFF && image->green_mask == 0xFF00 && image->blue_mask == 0xFF0000)
    return PixelFormat::Rgbx;
  return std::nullopt;
}

// Reads the area through a shared-memory segment; false when that cannot be done.
bool grabShared(Grab& grab, Visual* visual, int depth, Window root, const Area& area) {
  Display* display = grab.connection.get();
  if (!XShmQueryExtension(display)) return false;
  grab.image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &grab.segment,
                               area.width, area.height);
  if (!grab.image) return false;
  size_t size = size_t(grab.image->bytes_per_line) * area.height;
  grab.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (grab.segment.shmid < 0) return false;
  void* address = shmat(grab.segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(grab.segment.shmid, IPC_RMID, nullptr);
    return false;
  }
  grab.mapped = true;
  grab.segment.shmaddr = grab.image->data = static_cast<char*>(address);
  grab.segment.readOnly = False;
  // One round trip: when the attach fails (a server on another machine, or one that may
  // not read this process's memory) the image request fails too, and the socket is used.
  XShmAttach(display, &grab.segment);
  grab.attached = true;
  Bool got = XShmGetImage(display, root, grab.image, area.x, area.y, AllPlanes);
  shmctl(grab.segment.shmid, IPC_RMID, nullptr);  // goes once both sides have detached
  return got;
}

// Reads the area through the socket.
bool grabPlain(Grab& grab, Window root, const Area& area) {
  Display* display = grab.connection.get();
  x11::trapErrors(display);
  grab.image = XGetImage(display, root, area.x, area.y, area.width, area.height, AllPlanes,
                         ZPixmap);
  return grab.image && x11::trappedError(display) == Success;
}

}  // namespace

std::optional<Image> captureDisplay(uint32_t displayId) {
  auto grab = std::make_shared<Grab>();
  grab->connection = x11::openConnection();
  Display* display = grab->connection.get();
  if (!display) return std::nullopt;
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);

  std::optional<Area> area =
      monitorArea(displayId, DisplayWidth(display, screen), DisplayHeight(display, screen));
  if (!area) return std::nullopt;

  if (!grabShared(*grab, visual, depth, root, *area)) {
    // No shared memory with this server: undo what was made and use the socket.
    grab->release();
    if (!grabPlain(*grab, root, *area)) return std::nullopt;
  }

  std::optional<PixelFormat> format = pixelFormat(grab->image, visual);
  if (!format) return std::nullopt;
  Image image;
  image.width = grab->image->width;
  image.height = grab->image->height;
  image.stride = size_t(grab->image->bytes_per_line);
  image.format = *format;
  image.pixels = reinterpret_cast<const uint8_t*>(grab->image->data);
  image.owner = std::move(grab);
  return image;
}

}  // namespace computer::platform
