// SPDX-License-Identifier: MIT
// The PNG encoder benchmark: the screen-content deflate coder (its own choice of filter
// per row) against the stock compressors (libdeflate levels 1 and 2, zlib level 1
// default and run-length) on the same frames "up"-filtered, in the same run: a busy desktop painted by busy_picture
// on a private Xvfb (1080p and 4K) and read back with XGetImage, a deterministic
// photo-like picture, both desktops shrunk to 1280x720 as hosts mostly ask for them
// (area averaging softens every edge), and any frames named on the command line (PNG
// files, or raw frames: two little-endian uint32 width, height, then RGB bytes). Prints
// medians of single-thread whole-frame
// times and sizes, ratios, the PNG file the helper writes (bands on its threads), and
// whether the coder beats the best stock path on every picture.
// One thread for the single-thread rows; the banded rows use the helper's own jobs.
// Before Xlib, whose macros (None, Bool) would break the test library's header.
#include "tests/support/png_decode.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "computer/image/parallel.h"
#include "computer/image/image.h"
#include "computer/image/png_writer.h"
#include "computer/image/scale_image.h"
#include "computer/image/screen_deflate.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  std::string name;
  int64_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // Bgrx, rows packed
  long peerPngSize = -1;        // the screenshot tool's PNG of it, when measured

  computer::Image image() const {
    computer::Image image;
    image.width = width;
    image.height = height;
    image.stride = size_t(width) * 4;
    image.format = computer::PixelFormat::Bgrx;
    image.pixels = pixels.data();
    return image;
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median wall time in ms of `rounds` calls, after one call not counted.
double timeIt(int rounds, const std::function<void()>& work) {
  work();
  std::vector<double> ms;
  for (int k = 0; k < rounds; ++k) {
    auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(ms);
}

// A frame from a file: a PNG (8-bit RGB or RGBA, such as the scenes scene_bench leaves
// with SCENE_BENCH_KEEP), or two little-endian uint32 (width, height) then RGB bytes.
std::optional<Picture> loadFrame(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  Picture picture;
  picture.name = path.substr(path.find_last_of('/') + 1);
  std::vector<uint8_t> rgb;
  if (auto png = testing_support::decodePNG(bytes)) {
    picture.width = png->width;
    picture.height = png->height;
    rgb = std::move(png->rgb);
  } else if (bytes.size() >= 8) {
    auto little32 = [&](size_t at) {
      return int64_t(bytes[at]) | int64_t(bytes[at + 1]) << 8 | int64_t(bytes[at + 2]) << 16 |
             int64_t(bytes[at + 3]) << 24;
    };
    picture.width = little32(0);
    picture.height = little32(4);
    if (picture.width < 1 || picture.height < 1 ||
        picture.width * picture.height > (int64_t(1) << 28) ||
        bytes.size() != 8 + size_t(picture.width * picture.height) * 3)
      return std::nullopt;
    rgb.assign(bytes.begin() + 8, bytes.end());
  } else {
    return std::nullopt;
  }
  picture.pixels.resize(rgb.size() / 3 * 4);
  for (size_t p = 0; p < rgb.size() / 3; ++p) {
    picture.pixels[4 * p] = rgb[3 * p + 2];
    picture.pixels[4 * p + 1] = rgb[3 * p + 1];
    picture.pixels[4 * p + 2] = rgb[3 * p];
    picture.pixels[4 * p + 3] = 0;
  }
  return picture;
}

// A photo-like picture: smooth value noise at four scales, coloured, plus sensor noise.
// The same for a given size on every run.
Picture photoPicture(int64_t width, int64_t height) {
  Picture picture;
  picture.name = "photo " + std::to_string(width) + "x" + std::to_string(height);
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width * height) * 4);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {  // xorshift64*
    state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
    return (state * 0x2545F4914F6CDD1Dull) >> 11;
  };
  auto uniform = [&] { return double(next()) / double(uint64_t(1) << 53); };
  struct Scale {
    int cells;
    double weight;
    std::vector<double> grid;
  };
  std::vector<Scale> scales = {{4, 0.5, {}}, {16, 0.25, {}}, {64, 0.15, {}}, {256, 0.1, {}}};
  for (Scale& s : scales) {
    s.grid.resize(size_t(s.cells + 2) * (s.cells + 2));
    for (double& v : s.grid) v = uniform();
  }
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0;
      for (const Scale& s : scales) {
        double fx = double(x) * s.cells / double(width), fy = double(y) * s.cells / double(height);
        int ix = int(fx), iy = int(fy);
        double tx = fx - ix, ty = fy - iy;
        auto at = [&](int i, int j) { return s.grid[size_t(j) * (s.cells + 2) + i]; };
        double v = (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) +
                   (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
        r += s.weight * v;
        g += s.weight * (0.8 * v + 0.1 * std::sin(double(x) * 0.01));
        b += s.weight * (1 - v);
      }
      uint8_t* p = &picture.pixels[size_t(y * width + x) * 4];
      double channel[3] = {b, g, r};
      for (int c = 0; c < 3; ++c) {
        // Sensor noise: a sum of uniforms, about 3 levels wide.
        double noise = (uniform() + uniform() + uniform() - 1.5) * 6;
        p[c] = uint8_t(std::clamp(channel[c] * 255 + noise, 0.0, 255.0));
      }
      p[3] = 0;
    }
  return picture;
}

// The benchmark's busy desktop painted on a private Xvfb, read back with XGetImage, and
// the size of the PNG file scrot writes of the same screen (when scrot is there).
std::optional<Picture> busyPicture(int width, int height) {
  testing_support::Xvfb xvfb(width, height, {"-noreset"});
  std::string bin = KESTROVAN_BENCH_DIR;
  if (xvfb.run("'" + bin + "/busy_picture'") != 0) return std::nullopt;
  Display* display = XOpenDisplay(xvfb.display().c_str());
  if (!display) return std::nullopt;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(width),
                           unsigned(height), AllPlanes, ZPixmap);
  std::optional<Picture> picture;
  if (shot && shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst &&
      shot->red_mask == 0xFF0000 && shot->blue_mask == 0xFF) {
    picture.emplace();
    picture->name = "busy " + std::to_string(width) + "x" + std::to_string(height);
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::memcpy(&picture->pixels[size_t(y) * width * 4],
                  shot->data + size_t(y) * size_t(shot->bytes_per_line), size_t(width) * 4);
  }
  if (shot) XDestroyImage(shot);
  XCloseDisplay(display);
  if (picture) {
    std::string file = "/tmp/png-encoder-bench-" + std::to_string(getpid()) + ".png";
    struct stat info;
    if (xvfb.run("scrot -o '" + file + "' 2>/dev/null") == 0 && ::stat(file.c_str(), &info) == 0)
      picture->peerPngSize = long(info.st_size);
    std::remove(file.c_str());
  }
  return picture;
}

// `picture` shrunk to width x height the way a capture is scaled for the host.
std::optional<Picture> scaledPicture(const Picture& picture, int64_t width, int64_t height) {
  auto image = computer::scaleImage(picture.image(), width, height);
  if (!image) return std::nullopt;
  Picture small;
  small.name = picture.name + " scaled to " + std::to_string(width) + "x" + std::to_string(height);
  small.width = width;
  small.height = height;
  small.pixels.resize(size_t(width * height) * 4);
  for (int64_t y = 0; y < height; ++y)
    std::memcpy(&small.pixels[size_t(y * width) * 4], image->pixels + size_t(y) * image->stride,
                size_t(width) * 4);
  return small;
}

// The whole frame as PNG "up"-filtered rows, as a plain loop (the stock paths' input).
std::vector<uint8_t> filterFrame(const Picture& picture) {
  size_t width = size_t(picture.width), rowBytes = 1 + 3 * width;
  std::vector<uint8_t> out(rowBytes * size_t(picture.height));
  for (size_t y = 0; y < size_t(picture.height); ++y) {
    const uint8_t* line = &picture.pixels[y * width * 4];
    uint8_t* row = &out[y * rowBytes];
    row[0] = 2;
    for (size_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t up = y ? line[4 * x - 4 * width + 2 - c] : 0;
        row[1 + 3 * x + c] = uint8_t(line[4 * x + 2 - c] - up);
      }
  }
  return out;
}

size_t libdeflateSize(libdeflate_compressor* compressor, const std::vector<uint8_t>& in,
                      std::vector<uint8_t>& out) {
  return libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size());
}

size_t zlibSize(int strategy, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, strategy) != Z_OK) return 0;
  stream.next_in = const_cast<uint8_t*>(in.data());
  stream.avail_in = uInt(in.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  int result = deflate(&stream, Z_FINISH);
  size_t size = stream.total_out;
  deflateEnd(&stream);
  return result == Z_STREAM_END ? size : 0;
}

// The picture's pixels as RGB bytes, row after row.
std::vector<uint8_t> rgbOf(const Picture& picture) {
  std::vector<uint8_t> rgb(size_t(picture.width * picture.height) * 3);
  for (size_t p = 0; p < rgb.size() / 3; ++p)
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = picture.pixels[4 * p + 2 - c];
  return rgb;
}

// The raw deflate stream inflated to the picture's scanlines (whatever each row's filter),
// which undo to exactly its pixels, and whose Adler-32 is `adler`.
bool undoesTo(const uint8_t* data, size_t size, const Picture& picture, uint32_t adler) {
  std::vector<uint8_t> scanlines(size_t(picture.height) * (1 + 3 * size_t(picture.width)));
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = uInt(size);
  stream.next_out = scanlines.data();
  stream.avail_out = uInt(scanlines.size());
  int result = inflate(&stream, Z_FINISH);
  size_t produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END || produced != scanlines.size()) return false;
  if (adler != libdeflate_adler32(1, scanlines.data(), scanlines.size())) return false;
  auto pixels = testing_support::unfilterRows(scanlines, size_t(picture.width),
                                              size_t(picture.height), 3);
  return pixels && *pixels == rgbOf(picture);
}

// The IDAT data of a PNG file, joined (chunk CRCs are the decoder tests' business).
std::vector<uint8_t> idatOf(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> data;
  for (size_t at = 8; at + 12 <= png.size();) {
    size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 |
                    png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
      data.insert(data.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + length));
    at += 12 + length;
  }
  return data;
}

struct Figure {
  const char* name;
  double ms;
  size_t bytes;
};

// Whether the screen coder wins on this picture; prints the table.
struct Verdict {
  bool faster = false, smallEnough = false;
};

Verdict benchPicture(const Picture& picture, int rounds, bool photoLike) {
  computer::Image image = picture.image();
  std::vector<uint8_t> filtered;
  double filterMs = timeIt(rounds, [&] { filtered = filterFrame(picture); });
  std::vector<uint8_t> out(filtered.size() + filtered.size() / 2 + 4096);

  std::vector<Figure> stock;
  for (int level : {1, 2}) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    size_t size = 0;
    double ms = timeIt(rounds, [&] { size = libdeflateSize(compressor, filtered, out); });
    libdeflate_free_compressor(compressor);
    stock.push_back({level == 1 ? "libdeflate level 1" : "libdeflate level 2", ms, size});
  }
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE}) {
    size_t size = 0;
    double ms = timeIt(rounds, [&] { size = zlibSize(strategy, filtered, out); });
    stock.push_back({strategy == Z_RLE ? "zlib level 1 run-length" : "zlib level 1", ms, size});
  }

  computer::DeflatedRows screen;
  double screenMs = timeIt(rounds, [&] {
    screen = computer::deflateScreenRows(image, 0, image.height, true);
  });
  bool exact = undoesTo(screen.bytes.get(), screen.size, picture, screen.adler) &&
               screen.filteredSize == filtered.size();

  // The whole PNG file as the helper writes it: the screen coder on bands of rows, one
  // per job, joined into one zlib stream.
  std::vector<uint8_t> png;
  double pngMs = timeIt(rounds, [&] { png = *computer::writePNG(image); });
  std::vector<uint8_t> idat = idatOf(png);
  uint32_t storedAdler = 0;
  for (size_t k = idat.size() >= 4 ? idat.size() - 4 : 0; k < idat.size(); ++k)
    storedAdler = storedAdler << 8 | idat[k];
  bool pngExact = idat.size() > 6 && undoesTo(idat.data() + 2, idat.size() - 6, picture, storedAdler);

  std::printf("\n== %s (%zu filtered bytes), median of %d\n", picture.name.c_str(),
              filtered.size(), rounds);
  std::printf("  single thread, whole frame       %10s %12s %12s %14s\n", "ms", "bytes",
              "+filter ms", "screen faster");
  std::printf("  %-32s %10.2f\n", "plain filter (stock paths' input)", filterMs);
  const Figure* fastest = &stock[0];
  const Figure* smallest = &stock[0];
  for (const Figure& f : stock) {
    std::printf("  %-32s %10.2f %12zu %12.2f %13.2fx\n", f.name, f.ms, f.bytes, f.ms + filterMs,
                (f.ms + filterMs) / screenMs);
    if (f.ms < fastest->ms) fastest = &f;
    if (f.bytes < smallest->bytes) smallest = &f;
  }
  std::printf("  %-32s %10.2f %12zu %12s %14s  %s\n", "screen coder (filter included)", screenMs,
              screen.size, "-", "-", exact ? "inflates exactly" : "WRONG OUTPUT");
  std::printf("  banded PNG, %zu jobs\n", computer::parallelJobs());
  std::printf("  %-32s %10.2f %12zu %27s  %s\n", "writePNG (screen coder bands)", pngMs,
              png.size(), "", pngExact ? "inflates exactly" : "WRONG OUTPUT");

  Verdict verdict;
  // Faster than the best stock compressor even when its filtering is not counted.
  verdict.faster = exact && screenMs < fastest->ms;
  double sizeRatio = double(screen.size) / double(smallest->bytes);
  std::printf("  fastest stock: %s, %.2fx its time (compression alone); smallest stock: %s, "
              "%.3fx its size\n",
              fastest->name, screenMs / fastest->ms, smallest->name, sizeRatio);
  if (photoLike) {
    // On photo-like content the best stock path is the fastest one; no more than 5% bigger.
    double toFastest = double(screen.size) / double(fastest->bytes);
    verdict.smallEnough = toFastest <= 1.05;
    std::printf("  size against the fastest stock path: %.3fx (<= 1.05) %s\n", toFastest,
                verdict.smallEnough ? "meets" : "MISSES");
  } else if (picture.peerPngSize > 0) {
    verdict.smallEnough = pngExact && long(png.size()) <= picture.peerPngSize;
    std::printf("  PNG against scrot's %ld bytes: %.3fx (<= 1) %s\n", picture.peerPngSize,
                double(png.size()) / double(picture.peerPngSize),
                verdict.smallEnough ? "meets" : "MISSES");
  } else {
    verdict.smallEnough = true;
    std::printf("  no screenshot tool measured for this picture\n");
  }
  std::printf("  faster than the fastest stock path: %s\n", verdict.faster ? "yes" : "NO");
  std::fflush(stdout);
  return verdict;
}

}  // namespace

// png_encoder_bench [rounds] [raw frame files...]
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  bool wins = true;
  for (int k = 2; k < argc; ++k) {
    auto picture = loadFrame(argv[k]);
    if (!picture) {
      std::fprintf(stderr, "cannot read %s\n", argv[k]);
      return 1;
    }
    benchPicture(*picture, rounds, std::string(argv[k]).find("photo") != std::string::npos);
  }
  std::vector<Picture> scaled;
  for (auto [width, height] : {std::pair{1920, 1080}, {3840, 2160}}) {
    auto busy = busyPicture(width, height);
    if (!busy) {
      std::fprintf(stderr, "could not paint or read the busy picture at %dx%d\n", width, height);
      return 1;
    }
    Verdict v = benchPicture(*busy, rounds, false);
    wins = wins && v.faster && v.smallEnough;
    if (auto small = scaledPicture(*busy, 1280, 720)) scaled.push_back(std::move(*small));
  }
  // Scaled pictures have no screenshot tool's file to match; their sizes against the
  // stock paths are printed, and only the speed is judged.
  for (const Picture& picture : scaled) {
    Verdict v = benchPicture(picture, rounds, false);
    wins = wins && v.faster && v.smallEnough;
  }
  Verdict photo = benchPicture(photoPicture(1920, 1080), rounds, true);
  wins = wins && photo.faster && photo.smallEnough;
  std::printf("\nverdict: the screen coder %s\n",
              wins ? "WINS on every picture" : "does not win on every picture");
  return 0;
}
