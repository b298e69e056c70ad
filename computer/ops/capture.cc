#include "computer/ops/capture.h"

#include <new>
#include <utility>
#include <vector>

#include "computer/image/base64.h"
#include "computer/ops/displays.h"
#include "computer/image/encode_png.h"
#include "computer/ops/grants.h"
#include "computer/image/parallel.h"
#include "computer/serve/request_fields.h"

namespace computer {

namespace {

constexpr const char* NO_DISPLAY = "no such display";
constexpr const char* NO_PERMISSION =
    "Screen recording permission has not been granted to Kestrovan.";
constexpr const char* NOT_CAPTURED = "the display could not be captured";
constexpr const char* NOT_ENCODED = "the capture could not be encoded";

// A preview up to this many pixels is made together with the main bitmap, filling the
// cores while the main one is compressed; a larger one (an unusual request) waits until
// the main one is done, so that the two are never in memory at once.
constexpr int64_t PREVIEW_TOGETHER_PIXELS = int64_t(1) << 22;

// The Base64 text of a PNG; nullopt when either is missing. The PNG bytes are released.
std::optional<std::string> textOf(std::optional<std::vector<uint8_t>> png) {
  if (!png) return std::nullopt;
  try {
    return base64Encode(png->data(), png->size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

void captureOp(platform::Backend& backend, const Json& request, const RequestId& id) {
  // The cores are needed once the pixels are there; they wake while the display is read.
  keepHelpersAwake();
  std::optional<DisplayInfo> display = findDisplay(backend, stringField(request, "display"));
  if (!display) return fail(id, NO_DISPLAY);
  if (!screenGranted(backend)) return fail(id, NO_PERMISSION);

  std::optional<Image> image = backend.captureDisplay(display->id, display->bounds);
  if (!image || image->width < 1 || image->height < 1 || !image->pixels)
    return fail(id, NOT_CAPTURED);

  const int64_t width = integerField(request, "targetWidth").value_or(image->width);
  const int64_t height = integerField(request, "targetHeight").value_or(image->height);
  // The preview is scaled from the captured image itself; one that cannot be made is
  // left out and the request still succeeds.
  std::optional<int64_t> previewWidth = integerField(request, "previewWidth");
  std::optional<int64_t> previewHeight = integerField(request, "previewHeight");
  const bool wantsPreview = previewWidth && previewHeight && *previewWidth > 0 && *previewHeight > 0;
  const bool together = wantsPreview && *previewWidth <= PREVIEW_TOGETHER_PIXELS &&
                        *previewHeight <= PREVIEW_TOGETHER_PIXELS / *previewWidth;

  std::optional<std::vector<uint8_t>> mainPNG, previewPNG;
  if (together) {
    auto files = encodePNGs(*image, {{width, height}, {*previewWidth, *previewHeight}});
    mainPNG = std::move(files[0]);
    previewPNG = std::move(files[1]);
  } else {
    mainPNG = encodePNG(*image, width, height);
  }
  // The rows arrive while the first are already scaled and compressed: a read that
  // failed on the way makes the files worthless.
  if (!rowsIn(*image, image->height)) return fail(id, NOT_CAPTURED);
  std::optional<std::string> data = textOf(std::move(mainPNG));
  if (!data) return fail(id, NOT_ENCODED);

  std::vector<PlainString> texts;
  texts.push_back({"data", std::move(*data)});
  data.reset();
  if (wantsPreview && !together) previewPNG = encodePNG(*image, *previewWidth, *previewHeight);
  if (std::optional<std::string> preview = textOf(std::move(previewPNG)))
    texts.push_back({"preview", std::move(*preview)});
  Json payload = Json::object();
  payload["mimeType"] = "image/png";
  payload["width"] = width;
  payload["height"] = height;
  ok(id, std::move(payload), std::move(texts));
  // Unmapping a large capture takes a while: it is released once the answer is out.
  image.reset();
}

}  // namespace computer
