#include "computer/scale_image.h"

#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "computer/parallel.h"

namespace computer {

namespace {

// pixman works in 16.16 fixed point: coordinates stay below 2^15. The destination is
// drawn in tiles of at most this size, each with its own translated transform.
constexpr int64_t TILE = 8192;
constexpr int64_t MAX_SOURCE_SIDE = 32767;

// Rows below which a picture is not worth splitting across threads.
constexpr int64_t MIN_BAND_ROWS = 64;

// Sub-pixel positions of the convolution tables, 2^8 per pixel: pixman samples at the
// middle of the nearest one, so a pixel edge is missed by at most 1/512 pixel.
constexpr int PHASE_BITS = 8;

// pixman multiplies the horizontal and vertical weights in 16.16 fixed point, so that
// the weights of a box many pixels wide round to nothing. A pass shrinks an axis by at
// most this factor; a greater reduction is made of several passes.
constexpr int64_t MAX_SHRINK = 4;

struct Unref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, Unref>;

pixman_format_code_t pixmanFormat(platform::PixelFormat format) {
  return format == platform::PixelFormat::Bgrx ? PIXMAN_x8r8g8b8 : PIXMAN_x8b8g8r8;
}

// The source as a pixman image with the filter for the given scale factors (source
// pixels per destination pixel); null when pixman cannot make it.
PixmanImage filteredSource(const platform::Image& source, double scaleX, double scaleY) {
  PixmanImage image(pixman_image_create_bits(
      pixmanFormat(source.format), int(source.width), int(source.height),
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(source.pixels)), int(source.stride)));
  if (!image) return nullptr;
  pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_PAD);
  if (scaleX <= 1 && scaleY <= 1) {
    if (!pixman_image_set_filter(image.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0)) return nullptr;
    return image;
  }
  // Shrinking axis: each destination pixel averages the source area it covers (a
  // box reconstruction sampled by a box of the scale's width). Growing axis: linear.
  auto reconstruct = [](double s) { return s > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LINEAR; };
  auto sample = [](double s) { return s > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE; };
  int count = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(std::max(scaleX, 1.0)),
      pixman_double_to_fixed(std::max(scaleY, 1.0)), reconstruct(scaleX), reconstruct(scaleY),
      sample(scaleX), sample(scaleY), PHASE_BITS, PHASE_BITS);
  if (!params) return nullptr;
  bool set = pixman_image_set_filter(image.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params,
                                     count);
  std::free(params);
  if (!set) return nullptr;
  return image;
}

// Draws destination rows [firstRow, endRow) tile by tile; false when pixman fails.
bool drawBand(const platform::Image& source, uint32_t* pixels, int64_t width, int64_t height,
              int64_t firstRow, int64_t endRow) {
  const double scaleX = double(source.width) / double(width);
  const double scaleY = double(source.height) / double(height);
  PixmanImage filtered = filteredSource(source, scaleX, scaleY);
  if (!filtered) return false;
  const pixman_format_code_t format = pixmanFormat(source.format);
  for (int64_t top = firstRow; top < endRow; top += TILE) {
    int64_t rows = std::min(TILE, endRow - top);
    for (int64_t left = 0; left < width; left += TILE) {
      int64_t columns = std::min(TILE, width - left);
      // Destination pixel (x, y) of the tile is source point ((left + x) * scaleX, ...).
      pixman_transform_t transform;
      pixman_transform_init_identity(&transform);
      transform.matrix[0][0] = pixman_double_to_fixed(scaleX);
      transform.matrix[0][2] = pixman_double_to_fixed(double(left) * scaleX);
      transform.matrix[1][1] = pixman_double_to_fixed(scaleY);
      transform.matrix[1][2] = pixman_double_to_fixed(double(top) * scaleY);
      if (!pixman_image_set_transform(filtered.get(), &transform)) return false;
      PixmanImage tile(pixman_image_create_bits(format, int(columns), int(rows),
                                                pixels + size_t(top) * size_t(width) + left,
                                                int(width * 4)));
      if (!tile) return false;
      pixman_image_composite32(PIXMAN_OP_SRC, filtered.get(), nullptr, tile.get(), 0, 0, 0, 0,
                               0, 0, int(columns), int(rows));
    }
  }
  return true;
}

// One pass: `source` drawn at width x height.
std::optional<platform::Image> scaleOnce(const platform::Image& source, int64_t width,
                                         int64_t height) {
  if (width < 1 || height < 1 || source.width < 1 || source.height < 1 || !source.pixels)
    return std::nullopt;
  if (source.width > MAX_SOURCE_SIDE || source.height > MAX_SOURCE_SIDE ||
      source.stride % 4 != 0 || reinterpret_cast<uintptr_t>(source.pixels) % 4 != 0)
    return std::nullopt;
  // Rows of 4-byte pixels must have a stride pixman can hold.
  if (width > INT32_MAX / 4) return std::nullopt;

  std::shared_ptr<uint32_t[]> pixels(new uint32_t[size_t(width) * size_t(height)]);
  int64_t bandCount = std::clamp<int64_t>(height / MIN_BAND_ROWS, 1, int64_t(parallelJobs()));
  std::unique_ptr<bool[]> drawn(new bool[size_t(bandCount)]());
  bool allReturned = runJobs(size_t(bandCount), [&](size_t k) {
    drawn[k] = drawBand(source, pixels.get(), width, height, height * int64_t(k) / bandCount,
                        height * int64_t(k + 1) / bandCount);
  });
  if (!allReturned) throw std::bad_alloc();
  for (int64_t k = 0; k < bandCount; ++k)
    if (!drawn[k]) return std::nullopt;

  platform::Image scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.stride = size_t(width) * 4;
  scaled.format = source.format;
  scaled.pixels = reinterpret_cast<const uint8_t*>(pixels.get());
  scaled.owner = std::move(pixels);
  return scaled;
}

// The size of the next pass along one axis: the target, or a quarter of the way there
// when the target is more than MAX_SHRINK times smaller (the big reduction comes first,
// so the later passes are small).
int64_t nextSide(int64_t from, int64_t to) {
  return to * MAX_SHRINK >= from ? to : (from + MAX_SHRINK - 1) / MAX_SHRINK;
}

}  // namespace

std::optional<platform::Image> scaleImage(const platform::Image& source, int64_t width,
                                          int64_t height) {
  std::optional<platform::Image> current;
  const platform::Image* from = &source;
  do {
    int64_t w = nextSide(from->width, width), h = nextSide(from->height, height);
    std::optional<platform::Image> next = scaleOnce(*from, w, h);
    if (!next) return std::nullopt;
    current = std::move(next);  // the previous pass's pixels go here
    from = &*current;
  } while (from->width != width || from->height != height);
  return current;
}

}  // namespace computer
