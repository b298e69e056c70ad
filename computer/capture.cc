#include "computer/capture.h"

#include <new>
#include <utility>
#include <vector>

#include "computer/base64.h"
#include "computer/displays.h"
#include "computer/encode_png.h"
#include "computer/grants.h"
#include "computer/platform/platform.h"
#include "computer/request_fields.h"

namespace computer {

namespace {

constexpr const char* NO_DISPLAY = "no such display";
constexpr const char* NO_PERMISSION =
    "Screen recording permission has not been granted to Kestrovan.";
constexpr const char* NOT_CAPTURED = "the display could not be captured";
constexpr const char* NOT_ENCODED = "the capture could not be encoded";

// The Base64 text of `image` encoded at the given size; nullopt when it cannot be made.
// The PNG bytes are released before it returns.
std::optional<std::string> encodedText(const platform::Image& image, int64_t width,
                                       int64_t height) {
  std::optional<std::vector<uint8_t>> png = encodePNG(image, width, height);
  if (!png) return std::nullopt;
  try {
    return base64Encode(png->data(), png->size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

void captureOp(const Json& request, const RequestId& id) {
  std::optional<DisplayInfo> display = findDisplay(stringField(request, "display"));
  if (!display) return fail(id, NO_DISPLAY);
  if (!screenGranted()) return fail(id, NO_PERMISSION);

  std::optional<platform::Image> image = platform::captureDisplay(display->id, display->bounds);
  if (!image || image->width < 1 || image->height < 1 || !image->pixels)
    return fail(id, NOT_CAPTURED);

  const int64_t width = integerField(request, "targetWidth").value_or(image->width);
  const int64_t height = integerField(request, "targetHeight").value_or(image->height);
  std::optional<std::string> data = encodedText(*image, width, height);
  if (!data) return fail(id, NOT_ENCODED);

  std::vector<PlainString> texts;
  texts.push_back({"data", std::move(*data)});
  data.reset();

  // The preview is scaled from the captured image itself; one that cannot be made is
  // left out and the request still succeeds.
  std::optional<int64_t> previewWidth = integerField(request, "previewWidth");
  std::optional<int64_t> previewHeight = integerField(request, "previewHeight");
  if (previewWidth && previewHeight && *previewWidth > 0 && *previewHeight > 0) {
    if (std::optional<std::string> preview = encodedText(*image, *previewWidth, *previewHeight))
      texts.push_back({"preview", std::move(*preview)});
  }
  Json payload = Json::object();
  payload["mimeType"] = "image/png";
  payload["width"] = width;
  payload["height"] = height;
  ok(id, std::move(payload), std::move(texts));
  // Unmapping a large capture takes a while: it is released once the answer is out.
  image.reset();
}

}  // namespace computer
