#include "computer/encode_png.h"

#include <new>

#include "computer/png_writer.h"
#include "computer/scale_image.h"

namespace computer {

namespace {

// The size a bitmap is made at: each side at least 1; nullopt past MAX_BITMAP_PIXELS.
std::optional<TargetSize> bitmapSize(TargetSize target) {
  const int64_t width = target.width < 1 ? 1 : target.width;
  const int64_t height = target.height < 1 ? 1 : target.height;
  if (width > MAX_BITMAP_PIXELS || height > MAX_BITMAP_PIXELS ||
      width * height > MAX_BITMAP_PIXELS)
    return std::nullopt;
  return TargetSize{width, height};
}

}  // namespace

std::vector<std::optional<std::vector<uint8_t>>> encodePNGs(const platform::Image& image,
                                                            const std::vector<TargetSize>& sizes) {
  std::vector<std::optional<std::vector<uint8_t>>> files(sizes.size());
  if (image.width < 1 || image.height < 1 || !image.pixels) return files;
  // Scaled one after the other (each on every core), then compressed together.
  std::vector<std::optional<platform::Image>> scaled(sizes.size());
  std::vector<const platform::Image*> pictures;
  std::vector<size_t> pictureOf;
  for (size_t k = 0; k < sizes.size(); ++k) {
    std::optional<TargetSize> size = bitmapSize(sizes[k]);
    if (!size) continue;
    if (size->width == image.width && size->height == image.height) {
      pictures.push_back(&image);
    } else {
      try {
        scaled[k] = scaleImage(image, size->width, size->height);
      } catch (const std::bad_alloc&) {
      } catch (const std::length_error&) {
      }
      if (!scaled[k]) continue;
      pictures.push_back(&*scaled[k]);
    }
    pictureOf.push_back(k);
  }
  try {
    std::vector<std::optional<std::vector<uint8_t>>> written = writePNGs(pictures);
    for (size_t p = 0; p < written.size(); ++p) files[pictureOf[p]] = std::move(written[p]);
  } catch (const std::bad_alloc&) {
  }
  return files;
}

std::optional<std::vector<uint8_t>> encodePNG(const platform::Image& image, int64_t targetWidth,
                                              int64_t targetHeight) {
  std::optional<TargetSize> size = bitmapSize({targetWidth, targetHeight});
  if (!size) return std::nullopt;
  const int64_t width = size->width, height = size->height;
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
