// Screen capture on X11: shared memory (MIT-SHM) read in strips that arrive while the
// caller works on the first ones, else the socket; TrueColor screens of other depths
// converted to 8 bits per colour (the converted copy owns its pixels).
#include "computer/platform/x11/x11_capture.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_strips.h"

namespace computer::x11 {

using namespace platform;

// A segment attached on one connection.
struct Segment {
  XShmSegmentInfo info{};
  size_t size = 0;
  unsigned long generation = 0;  // the connection it is attached to
  bool proven = false;           // the server has written into it

  ~Segment() {
    if (info.shmaddr) shmdt(info.shmaddr);
  }
};

void dropKeptSegment(Connection& connection, KeptSegment& kept) {
  std::shared_ptr<Segment>& segment = kept.segment;
  if (segment && segment.use_count() == 1 && segment->generation == connection.generation() &&
      connection.display())
    XShmDetach(connection.display(), &segment->info);
  segment.reset();
}

namespace {

// A segment of at least `size` bytes attached on this connection, or null.
std::shared_ptr<Segment> segmentFor(Connection& connection, KeptSegment& kept, size_t size) {
  std::shared_ptr<Segment>& keptSegment = kept.segment;
  if (keptSegment && keptSegment.use_count() == 1 && keptSegment->size >= size &&
      keptSegment->generation == connection.generation())
    return keptSegment;
  dropKeptSegment(connection, kept);
  Display* display = connection.display();

  auto segment = std::make_shared<Segment>();
  segment->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment->info.shmid < 0) return nullptr;
  void* address = shmat(segment->info.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->info.shmaddr = static_cast<char*>(address);
  segment->info.readOnly = False;
  segment->size = size;
  segment->generation = connection.generation();
  // When the attach fails (a server on another machine, or one that may not read this
  // process's memory) the image request that follows fails too, and the caller drops
  // the segment and uses the socket.
  XShmAttach(display, &segment->info);
  // Marked for removal now: it goes once both sides have detached.
  shmctl(segment->info.shmid, IPC_RMID, nullptr);
  keptSegment = segment;
  return segment;
}

// Strips of rows read through shared memory are about this many bytes: all are asked
// for at once, and the server copies one while the cores already work on those above.
constexpr size_t STRIP_BYTES = size_t(1) << 20;

// What an image holds on to: the connection it came from (borrowed from the backend),
// the XImage, the shared-memory segment it borrows when there is one, and its strips
// still arriving.
struct Grab {
  Connection* connection = nullptr;
  Display* display = nullptr;
  XImage* image = nullptr;
  std::shared_ptr<Segment> segment;
  std::unique_ptr<Strips> strips;

  ~Grab() { release(); }

  // Reads every answer still on its way, so that the server is done with the memory
  // and the connection carries nothing of this image.
  void finishReading() {
    if (strips) strips->waitFor(INT64_MAX);
  }

  // Gives back the image and the borrowed segment; the connection stays open. Strips
  // all read tell whether this client may read the screen.
  void release() {
    if (strips) {
      finishReading();
      if (segment && segment->generation == connection->generation())
        connection->noteScreenRead(!strips->failed());
    }
    strips.reset();
    if (image) {
      if (segment) image->data = nullptr;  // the segment is not Xlib's to free
      XDestroyImage(image);
      image = nullptr;
    }
    segment.reset();
  }
};

// The monitor's rectangle in root-window pixels, clipped to the screen.
struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// The display's rectangle in root-window pixels, clipped to the screen.
std::optional<Area> monitorArea(const Rect& bounds, int screenWidth, int screenHeight) {
  double left = std::max(0.0, bounds.x);
  double top = std::max(0.0, bounds.y);
  double right = std::min<double>(screenWidth, bounds.x + bounds.width);
  double bottom = std::min<double>(screenHeight, bounds.y + bounds.height);
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return Area{int(left), int(top), unsigned(right - left), unsigned(bottom - top)};
}

// 32-bit pixels of a TrueColor visual with 8 bits per colour, in the client's byte
// order, are handed on as they are; nullopt for any other layout.
std::optional<PixelFormat> directFormat(const XImage* image, const Visual* visual) {
  if (visual->c_class != TrueColor) return std::nullopt;
  if (image->depth != 24 && image->depth != 32) return std::nullopt;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return std::nullopt;
  if (image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF)
    return PixelFormat::Bgrx;
  if (image->red_mask == 0xFF && image->green_mask == 0xFF00 && image->blue_mask == 0xFF0000)
    return PixelFormat::Rgbx;
  return std::nullopt;
}

// One colour of a TrueColor pixel: where its bits sit, and each of its values as 8 bits
// (the full value stays full: 5-bit 31 and 10-bit 1023 both become 255).
struct Channel {
  unsigned shift = 0;
  uint32_t mask = 0;  // after the shift
  std::vector<uint8_t> levels;
};

std::optional<Channel> channelOf(unsigned long mask) {
  if (mask == 0 || mask > 0xFFFFFFFFul) return std::nullopt;
  Channel channel;
  channel.shift = unsigned(__builtin_ctzl(mask));
  channel.mask = uint32_t(mask >> channel.shift);
  if ((channel.mask & (channel.mask + 1)) != 0 || channel.mask > 0xFFFF) return std::nullopt;
  channel.levels.resize(size_t(channel.mask) + 1);
  for (uint32_t v = 0; v <= channel.mask; ++v)
    channel.levels[v] = uint8_t((v * 255u + channel.mask / 2) / channel.mask);
  return channel;
}

// Pixels of any other TrueColor layout (16-bit 5-6-5, 15-bit, 30-bit 10-10-10, or 24
// bits packed in 3 bytes) converted to 8 bits per colour in a buffer of their own.
std::optional<Image> convertedImage(const XImage* source, const Visual* visual) {
  if (visual->c_class != TrueColor || source->byte_order != LSBFirst) return std::nullopt;
  const int bytes = source->bits_per_pixel / 8;
  if (source->bits_per_pixel % 8 != 0 || bytes < 2 || bytes > 4) return std::nullopt;
  std::optional<Channel> red = channelOf(source->red_mask);
  std::optional<Channel> green = channelOf(source->green_mask);
  std::optional<Channel> blue = channelOf(source->blue_mask);
  if (!red || !green || !blue) return std::nullopt;

  const size_t width = size_t(source->width), height = size_t(source->height);
  std::shared_ptr<uint8_t[]> pixels(new uint8_t[width * height * 4]);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(source->data) +
                        y * size_t(source->bytes_per_line);
    uint8_t* out = pixels.get() + y * width * 4;
    for (size_t x = 0; x < width; ++x, in += bytes, out += 4) {
      uint32_t pixel = in[0] | uint32_t(in[1]) << 8;
      if (bytes > 2) pixel |= uint32_t(in[2]) << 16;
      if (bytes > 3) pixel |= uint32_t(in[3]) << 24;
      out[0] = blue->levels[(pixel >> blue->shift) & blue->mask];
      out[1] = green->levels[(pixel >> green->shift) & green->mask];
      out[2] = red->levels[(pixel >> red->shift) & red->mask];
      out[3] = 0xFF;
    }
  }
  Image image;
  image.width = int64_t(width);
  image.height = int64_t(height);
  image.stride = width * 4;
  image.format = PixelFormat::Bgrx;
  image.pixels = pixels.get();
  image.owner = std::move(pixels);
  return image;
}

// Asks for the area through a shared-memory segment, in strips; false when that cannot
// be done. The requests go out when rows are first waited for, and the rows arrive as
// grab.strips reads its answers. The first strip through a segment the server has not
// yet written is waited for: that is where a server that cannot use it says so.
bool grabShared(Grab& grab, KeptSegment& kept, Visual* visual, int depth, Window root,
                const Area& area) {
  Display* display = grab.display;
  if (!XShmQueryExtension(display)) return false;
  XShmSegmentInfo info{};
  grab.image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &info,
                               area.width, area.height);
  if (!grab.image) return false;
  const size_t rowBytes = size_t(grab.image->bytes_per_line);
  size_t size = rowBytes * area.height;
  grab.segment = segmentFor(*grab.connection, kept, size);
  if (!grab.segment) return false;
  grab.image->data = grab.segment->info.shmaddr;
  grab.image->obdata = reinterpret_cast<char*>(&grab.segment->info);

  auto strips = std::make_unique<Strips>();
  strips->connection = XGetXCBConnection(display);
  const int64_t stripRows =
      std::max<int64_t>(1, int64_t(STRIP_BYTES / std::max<size_t>(rowBytes, 1)));
  for (int64_t top = 0; top < int64_t(area.height); top += stripRows) {
    const int64_t rows = std::min<int64_t>(stripRows, int64_t(area.height) - top);
    strips->cookies.push_back(xcb_shm_get_image(
        strips->connection, xcb_drawable_t(root), int16_t(area.x), int16_t(area.y + top),
        uint16_t(area.width), uint16_t(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
        xcb_shm_seg_t(grab.segment->info.shmseg), uint32_t(size_t(top) * rowBytes)));
    strips->ends.push_back(top + rows);
  }
  grab.strips = std::move(strips);
  if (grab.segment->proven || grab.strips->waitFor(1)) {
    grab.segment->proven = true;
    return true;
  }
  // The server cannot use the segment: forget it, so the next capture tries afresh.
  grab.release();
  dropKeptSegment(*grab.connection, kept);
  return false;
}

// Reads the area through the socket.
bool grabPlain(Grab& grab, Window root, const Area& area) {
  Display* display = grab.display;
  x11::trapErrors(display);
  grab.image = XGetImage(display, root, area.x, area.y, area.width, area.height, AllPlanes,
                         ZPixmap);
  bool worked = grab.image && x11::trappedError(display) == Success;
  grab.connection->noteScreenRead(worked);
  return worked;
}

}  // namespace

std::optional<Image> captureDisplay(Connection& connection, KeptSegment& kept,
                                    const Rect& bounds) {
  auto grab = std::make_shared<Grab>();
  grab->connection = &connection;
  grab->display = connection.open();
  Display* display = grab->display;
  if (!display) return std::nullopt;
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);

  std::optional<Area> area =
      monitorArea(bounds, DisplayWidth(display, screen), DisplayHeight(display, screen));
  if (!area) return std::nullopt;

  if (!grabShared(*grab, kept, visual, depth, root, *area)) {
    // No shared memory with this server: undo what was made and use the socket.
    grab->release();
    if (!grabPlain(*grab, root, *area)) return std::nullopt;
  }

  std::optional<PixelFormat> format = directFormat(grab->image, visual);
  if (!format) {
    // The converted copy owns its pixels: the grab is given back when this returns.
    if (grab->strips && !grab->strips->waitFor(area->height)) return std::nullopt;
    try {
      return convertedImage(grab->image, visual);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  Image image;
  image.width = grab->image->width;
  image.height = grab->image->height;
  image.stride = size_t(grab->image->bytes_per_line);
  image.format = *format;
  image.pixels = reinterpret_cast<const uint8_t*>(grab->image->data);
  if (grab->strips)
    image.waitForRows = [grab](int64_t count) { return grab->strips->waitFor(count); };
  image.owner = std::move(grab);
  return image;
}

}  // namespace computer::x11
