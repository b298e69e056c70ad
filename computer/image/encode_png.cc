#include "computer/image/encode_png.h"

#include <new>

#include "computer/image/png_writer.h"
#include "computer/image/scale_image.h"

namespace computer {

namespace {

// A scaled picture up to this many pixels next to one compressed as it is is made by a
// job of the compressing batch.
constexpr int64_t MADE_BY_ITS_JOB_PIXELS = int64_t(1) << 20;

// The size a bitmap is made at: each side at least 1; nullopt past MAX_BITMAP_PIXELS.
std::optional<TargetSize> bitmapSize(TargetSize target) {
  const int64_t width = target.width < 1 ? 1 : target.width;
  const int64_t height = target.height < 1 ? 1 : target.height;
  if (width > MAX_BITMAP_PIXELS || height > MAX_BITMAP_PIXELS ||
      width * height > MAX_BITMAP_PIXELS)
    return std::nullopt;
  return TargetSize{width, height};
}

// The pass for sizes that can share one, or nothing (none can, or no memory for it).
std::optional<ScalingPass> passFor(const Image& image,
                                   const std::vector<TargetSize>& sizes) {
  try {
    return scalingPass(image, sizes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::optional<std::vector<uint8_t>>> encodePNGs(const Image& image,
                                                            const std::vector<TargetSize>& sizes) {
  std::vector<std::optional<std::vector<uint8_t>>> files(sizes.size());
  if (image.width < 1 || image.height < 1 || !image.pixels) return files;
  // The sizes that need scaling are scaled together (one pass over the capture when
  // they allow it), then every bitmap is compressed in one batch.
  std::vector<std::optional<TargetSize>> wanted(sizes.size());
  auto scaled = [&](size_t k) {
    return wanted[k] && (wanted[k]->width != image.width || wanted[k]->height != image.height);
  };
  bool anyAsItIs = false;
  for (size_t k = 0; k < sizes.size(); ++k) {
    wanted[k] = bitmapSize(sizes[k]);
    anyAsItIs = anyAsItIs || (wanted[k] && !scaled(k));
  }
  // Next to a picture compressed as it is, a small one (a preview) is scaled and
  // compressed by one job while the other threads compress the large one: the scaling
  // then reads the rows as they arrive instead of holding up the compression.
  std::vector<bool> byItsJob(sizes.size(), false);
  std::vector<TargetSize> toScale;
  for (size_t k = 0; k < sizes.size(); ++k) {
    if (!scaled(k)) continue;
    byItsJob[k] = anyAsItIs && wanted[k]->width * wanted[k]->height <= MADE_BY_ITS_JOB_PIXELS;
    if (!byItsJob[k]) toScale.push_back(*wanted[k]);
  }
  // Only scaled sizes: the scaling and the compression share one batch, each band
  // compressed as soon as its rows are made, while the next ones are scaled.
  if (!anyAsItIs && !toScale.empty()) {
    if (std::optional<ScalingPass> pass = passFor(image, toScale)) {
      std::vector<PictureToWrite> pictures;
      std::vector<size_t> pictureOf;
      for (size_t k = 0; k < sizes.size(); ++k) {
        if (!wanted[k]) continue;
        pictures.push_back({&pass->images[pictures.size()], {}});
        pictureOf.push_back(k);
      }
      RowMaking making{pass->jobs, pass->run, pass->jobMaking};
      std::vector<std::optional<std::vector<uint8_t>>> written;
      try {
        written = writePNGs(pictures, making);
      } catch (const std::bad_alloc&) {
        written.resize(pictures.size());
      }
      bool allMade = true;
      for (size_t p = 0; p < written.size(); ++p) {
        allMade = allMade && written[p];
        files[pictureOf[p]] = std::move(written[p]);
      }
      if (allMade) return files;
      // Short of memory on the way: whatever is missing is made one size at a time.
      pass.reset();
      for (size_t p = 0; p < pictureOf.size(); ++p) {
        if (files[pictureOf[p]]) continue;
        try {
          std::optional<Image> alone =
              scaleImage(image, toScale[p].width, toScale[p].height);
          if (alone) files[pictureOf[p]] = std::move(writePNGs({&*alone})[0]);
        } catch (const std::bad_alloc&) {
        }
      }
      return files;
    }
  }
  std::vector<std::optional<Image>> scaledImages;
  try {
    scaledImages = scaleImages(image, toScale);
  } catch (const std::bad_alloc&) {
    // Not all at once: each on its own, so that the first can still be made (a single
    // size has nothing to retry).
    scaledImages.assign(toScale.size(), std::nullopt);
    for (size_t k = 0; toScale.size() > 1 && k < toScale.size(); ++k) {
      try {
        scaledImages[k] = scaleImage(image, toScale[k].width, toScale[k].height);
      } catch (const std::bad_alloc&) {
      }
    }
  } catch (const std::length_error&) {
    scaledImages.assign(toScale.size(), std::nullopt);
  }
  std::vector<PictureToWrite> pictures;
  std::vector<size_t> pictureOf;
  for (size_t k = 0, next = 0; k < sizes.size(); ++k) {
    if (!wanted[k]) continue;
    PictureToWrite picture{&image, {}};
    if (byItsJob[k]) {
      const TargetSize size = *wanted[k];
      picture.make = [&image, size] {
        return scaleImageOnThisThread(image, size.width, size.height);
      };
    } else if (scaled(k)) {
      std::optional<Image>& made = scaledImages[next++];
      if (!made) continue;
      picture.image = &*made;
    }
    pictures.push_back(std::move(picture));
    pictureOf.push_back(k);
  }
  try {
    std::vector<std::optional<std::vector<uint8_t>>> written = writePNGs(pictures);
    for (size_t p = 0; p < written.size(); ++p) files[pictureOf[p]] = std::move(written[p]);
  } catch (const std::bad_alloc&) {
  }
  return files;
}

std::optional<std::vector<uint8_t>> encodePNG(const Image& image, int64_t targetWidth,
                                              int64_t targetHeight) {
  return std::move(encodePNGs(image, {{targetWidth, targetHeight}})[0]);
}

}  // namespace computer
