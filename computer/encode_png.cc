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
  // The sizes that need scaling are scaled together (one pass over the capture when
  // they allow it), then every bitmap is compressed in one batch.
  std::vector<std::optional<TargetSize>> wanted(sizes.size());
  std::vector<TargetSize> toScale;
  for (size_t k = 0; k < sizes.size(); ++k) {
    wanted[k] = bitmapSize(sizes[k]);
    if (wanted[k] && (wanted[k]->width != image.width || wanted[k]->height != image.height))
      toScale.push_back(*wanted[k]);
  }
  std::vector<std::optional<platform::Image>> scaled;
  try {
    scaled = scaleImages(image, toScale);
  } catch (const std::bad_alloc&) {
    // Not all at once: each on its own, so that the first can still be made (a single
    // size has nothing to retry).
    scaled.assign(toScale.size(), std::nullopt);
    for (size_t k = 0; toScale.size() > 1 && k < toScale.size(); ++k) {
      try {
        scaled[k] = scaleImage(image, toScale[k].width, toScale[k].height);
      } catch (const std::bad_alloc&) {
      }
    }
  } catch (const std::length_error&) {
    scaled.assign(toScale.size(), std::nullopt);
  }
  std::vector<const platform::Image*> pictures;
  std::vector<size_t> pictureOf;
  for (size_t k = 0, next = 0; k < sizes.size(); ++k) {
    if (!wanted[k]) continue;
    const platform::Image* picture = &image;
    if (wanted[k]->width != image.width || wanted[k]->height != image.height) {
      std::optional<platform::Image>& made = scaled[next++];
      if (!made) continue;
      picture = &*made;
    }
    pictures.push_back(picture);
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
  return std::move(encodePNGs(image, {{targetWidth, targetHeight}})[0]);
}

}  // namespace computer
