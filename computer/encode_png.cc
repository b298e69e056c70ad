#include "computer/encode_png.h"

#include <new>

#include "computer/png_writer.h"
#include "computer/scale_image.h"

namespace computer {

std::optional<std::vector<uint8_t>> encodePNG(const platform::Image& image, int64_t targetWidth,
                                              int64_t targetHeight) {
  const int64_t width = targetWidth < 1 ? 1 : targetWidth;
  const int64_t height = targetHeight < 1 ? 1 : targetHeight;
  if (width > MAX_BITMAP_PIXELS || height > MAX_BITMAP_PIXELS ||
      width * height > MAX_BITMAP_PIXELS)
    return std::nullopt;
  if (image.width < 1 || image.height < 1 || !image.pixels) return std::nullopt;
  try {
    // At the image's own size the pixels go to the encoder as they are.
    if (width == image.width && height == image.height) return writePNG(image);
    std::optional<platform::Image> scaled = scaleImage(image, width, height);
    if (!scaled) return std::nullopt;
    return writePNG(*scaled);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace computer
