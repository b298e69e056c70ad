#include "computer/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "computer/parallel.h"

namespace computer {

namespace {

// How the bands are compressed, chosen by the capture benchmark (bench/). libdeflate
// is the tighter compressor but only writes whole streams, so it takes the last band,
// which ends the stream; the bands before it go through zlib, which can end a band on
// a byte boundary without ending the stream. Measured on the benchmark's busy screen
// after the "up" filter: libdeflate's level 2 is both faster and tighter than its
// level 1; zlib's level 1 is its fastest and still tighter than the common screenshot
// tools.
constexpr int ZLIB_LEVEL = 1;
constexpr int LIBDEFLATE_LEVEL = 2;

// The share of the rows libdeflate takes when there is more than one core. It starts
// first; the zlib bands, smaller and taken in turn by every thread, fill the time it
// takes, so that the threads end together however the picture's content is spread.
constexpr double LIBDEFLATE_SHARE = 0.42;

// zlib bands per thread: enough to even out the threads' ends, few enough that each
// band's fresh start (an empty dictionary) costs nothing visible in the file's size.
constexpr int64_t ZLIB_BANDS_PER_THREAD = 2;

// A band has at least this many filtered bytes: each one sets up a compressor of its
// own, which costs about as much as compressing this much of a screen.
constexpr size_t MIN_BAND_BYTES = 256 * 1024;

// Input handed to zlib at a time: a strip of filtered rows of about this size.
constexpr size_t STRIP_BYTES = 128 * 1024;

// libdeflate needs the band's filtered rows and room for its output at once; a band
// larger than this (a huge target size) goes through zlib strip by strip instead.
constexpr size_t MAX_LIBDEFLATE_INPUT = size_t(256) << 20;

// An IDAT chunk holds at most 2^31 - 1 bytes; pieces are cut well below that.
constexpr size_t MAX_CHUNK = size_t(1) << 30;

// One band of rows and its compressed form: a run of raw deflate blocks that ends on a
// byte boundary (the last band's ends the stream).
struct Band {
  int64_t firstRow = 0;
  int64_t endRow = 0;
  bool last = false;
  std::unique_ptr<uint8_t[]> deflated;  // room for the worst case; pages used as written
  size_t deflatedSize = 0;
  uint32_t adler = 1;       // Adler-32 of the band's filtered bytes
  size_t filteredSize = 0;
  bool compressed = false;
};

// Red, green and blue bytes of a 32-bit pixel, by byte order.
template <platform::PixelFormat F>
inline void channels(uint32_t pixel, uint8_t* out) {
  if constexpr (F == platform::PixelFormat::Bgrx) {
    out[0] = uint8_t(pixel >> 16), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel);
  } else {
    out[0] = uint8_t(pixel), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel >> 16);
  }
}

// Rows [firstRow, endRow) as PNG filtered rows: the filter type byte 2 ("up") and
// each RGB byte minus the one above it (minus 0 on the picture's first row).
template <platform::PixelFormat F>
void filterRowsOf(const platform::Image& image, int64_t firstRow, int64_t endRow, uint8_t* out) {
  const size_t width = size_t(image.width);
  for (int64_t row = firstRow; row < endRow; ++row) {
    const uint8_t* line = image.pixels + size_t(row) * image.stride;
    *out++ = 2;
    if (row == 0) {
      for (size_t x = 0; x < width; ++x, out += 3) {
        uint32_t pixel;
        std::memcpy(&pixel, line + 4 * x, 4);
        channels<F>(pixel, out);
      }
      continue;
    }
    const uint8_t* above = line - image.stride;
    for (size_t x = 0; x < width; ++x, out += 3) {
      uint32_t pixel, up;
      std::memcpy(&pixel, line + 4 * x, 4);
      std::memcpy(&up, above + 4 * x, 4);
      uint8_t now[3], before[3];
      channels<F>(pixel, now);
      channels<F>(up, before);
      out[0] = uint8_t(now[0] - before[0]);
      out[1] = uint8_t(now[1] - before[1]);
      out[2] = uint8_t(now[2] - before[2]);
    }
  }
}

void filterRows(const platform::Image& image, int64_t firstRow, int64_t endRow, uint8_t* out) {
  if (image.format == platform::PixelFormat::Bgrx)
    filterRowsOf<platform::PixelFormat::Bgrx>(image, firstRow, endRow, out);
  else
    filterRowsOf<platform::PixelFormat::Rgbx>(image, firstRow, endRow, out);
}

#if defined(__x86_64__)
// The same with SSSE3, four pixels at a time: byte-wise differences, then a shuffle
// that drops the fourth byte and puts red, green, blue in order. Stores 16 bytes for 12,
// so it stops 6 pixels before the row's end and leaves the rest to the plain loop.
__attribute__((target("ssse3"))) void filterRowsSsse3(const platform::Image& image,
                                                      int64_t firstRow, int64_t endRow,
                                                      uint8_t* out) {
  const size_t width = size_t(image.width);
  const bool bgrx = image.format == platform::PixelFormat::Bgrx;
  const __m128i order = bgrx ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                             : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int64_t row = firstRow; row < endRow; ++row) {
    if (row == 0 || width < 8) {
      filterRows(image, row, row + 1, out);
      out += 1 + 3 * width;
      continue;
    }
    const uint8_t* line = image.pixels + size_t(row) * image.stride;
    const uint8_t* above = line - image.stride;
    *out++ = 2;
    size_t x = 0;
    for (; x + 6 <= width; x += 4, out += 12) {
      __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * x));
      __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x));
      __m128i difference = _mm_shuffle_epi8(_mm_sub_epi8(now, up), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), difference);
    }
    for (; x < width; ++x, out += 3) {
      uint32_t pixel, upper;
      std::memcpy(&pixel, line + 4 * x, 4);
      std::memcpy(&upper, above + 4 * x, 4);
      uint8_t now[3], before[3];
      if (bgrx) {
        channels<platform::PixelFormat::Bgrx>(pixel, now);
        channels<platform::PixelFormat::Bgrx>(upper, before);
      } else {
        channels<platform::PixelFormat::Rgbx>(pixel, now);
        channels<platform::PixelFormat::Rgbx>(upper, before);
      }
      out[0] = uint8_t(now[0] - before[0]);
      out[1] = uint8_t(now[1] - before[1]);
      out[2] = uint8_t(now[2] - before[2]);
    }
  }
}
#endif

// Filters with SSSE3 where the processor has it.
void filterFast(const platform::Image& image, int64_t firstRow, int64_t endRow, uint8_t* out) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return filterRowsSsse3(image, firstRow, endRow, out);
#endif
  filterRows(image, firstRow, endRow, out);
}

// Frees the compressor's state on every path.
struct DeflateEnd {
  z_stream* stream;
  ~DeflateEnd() { deflateEnd(stream); }
};
struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// A band filtered strip by strip into zlib, so that its filtered rows never exist all
// at once. A band before the last ends in an empty stored block on a byte boundary;
// the last one ends the stream.
void compressWithZlib(const platform::Image& image, Band& band) {
  const size_t filteredRow = size_t(image.width) * 3 + 1;
  const size_t stripRows = std::max<size_t>(1, STRIP_BYTES / filteredRow);
  std::vector<uint8_t> strip(stripRows * filteredRow);

  z_stream stream{};
  if (deflateInit2(&stream, ZLIB_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();  // the only failure deflateInit2 has for these arguments
  DeflateEnd end{&stream};
  // Room for the worst case at once, left uninitialised: only the pages written are
  // ever touched, and nothing is copied to grow it. Each flush adds a few bytes.
  const size_t bandBytes = size_t(band.endRow - band.firstRow) * filteredRow;
  const size_t capacity = deflateBound(&stream, uLong(bandBytes)) +
                          6 * (bandBytes / (stripRows * filteredRow) + 2) + 64;
  band.deflated.reset(new uint8_t[capacity]);
  size_t used = 0;

  for (int64_t row = band.firstRow; row < band.endRow;) {
    size_t rows = std::min<size_t>(stripRows, size_t(band.endRow - row));
    filterFast(image, row, row + int64_t(rows), strip.data());
    row += int64_t(rows);
    size_t size = rows * filteredRow;
    band.adler = libdeflate_adler32(band.adler, strip.data(), size);
    band.filteredSize += size;
    stream.next_in = strip.data();
    stream.avail_in = uInt(size);
    int flush = row != band.endRow ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      stream.next_out = band.deflated.get() + used;
      stream.avail_out = uInt(std::min<size_t>(capacity - used, UINT32_MAX));
      int result = deflate(&stream, flush);
      used = size_t(stream.next_out - band.deflated.get());
      if (result == Z_BUF_ERROR) return;  // out of room: cannot happen within the bound
      if (result == Z_STREAM_ERROR) return;
      if (flush == Z_FINISH) {
        if (result == Z_STREAM_END) break;
        continue;
      }
      if (stream.avail_out != 0) break;  // input taken and, for the flush, all written
    }
  }
  band.deflatedSize = used;
  band.compressed = true;
}

// The last band: filtered whole, then compressed by libdeflate into the stream's end.
void compressWithLibdeflate(const platform::Image& image, Band& band) {
  const size_t filteredRow = size_t(image.width) * 3 + 1;
  band.filteredSize = size_t(band.endRow - band.firstRow) * filteredRow;
  // Buffers left uninitialised: every byte is written before it is read.
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[band.filteredSize]);
  filterFast(image, band.firstRow, band.endRow, filtered.get());
  band.adler = libdeflate_adler32(1, filtered.get(), band.filteredSize);

  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(LIBDEFLATE_LEVEL));
  if (!compressor) throw std::bad_alloc();
  size_t bound = libdeflate_deflate_compress_bound(compressor.get(), band.filteredSize);
  std::unique_ptr<uint8_t[]> output(new uint8_t[bound]);
  size_t size = libdeflate_deflate_compress(compressor.get(), filtered.get(), band.filteredSize,
                                            output.get(), bound);
  if (size == 0) return;
  band.deflated = std::move(output);
  band.deflatedSize = size;
  band.compressed = true;
}

void compressBand(const platform::Image& image, Band& band) {
  size_t filteredSize = size_t(band.endRow - band.firstRow) * (size_t(image.width) * 3 + 1);
  if (band.last && filteredSize <= MAX_LIBDEFLATE_INPUT)
    compressWithLibdeflate(image, band);
  else
    compressWithZlib(image, band);
}

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                      uint8_t(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

// Appends one chunk of `type` over `size` bytes of `data`.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  putBig32(out, uint32_t(size));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32_z(0, out.data() + start, size + 4);
  putBig32(out, uint32_t(crc));
}

// Appends `size` bytes as IDAT chunks of at most MAX_CHUNK bytes.
void putData(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t piece = std::min(size, MAX_CHUNK);
    putChunk(out, "IDAT", data, piece);
    data += piece;
    size -= piece;
  }
}


// Bands of rows: zlib bands from the top, then libdeflate's band, which ends the
// stream. A picture too small to split, or a machine with one core, is one band.
std::vector<Band> bandsOf(const platform::Image& image) {
  const int64_t jobs = int64_t(parallelJobs());
  const size_t filteredRow = size_t(image.width) * 3 + 1;
  const int64_t minBandRows = int64_t(std::max<size_t>(1, MIN_BAND_BYTES / filteredRow));
  int64_t zlibRows = 0, zlibBands = 0;
  if (jobs > 1 && image.height >= 2 * minBandRows) {
    zlibRows = image.height - int64_t(double(image.height) * LIBDEFLATE_SHARE);
    zlibBands = std::clamp<int64_t>(zlibRows / minBandRows, 1, ZLIB_BANDS_PER_THREAD * jobs);
  }
  std::vector<Band> bands(static_cast<size_t>(zlibBands + 1));
  for (int64_t k = 0; k < zlibBands; ++k) {
    bands[k].firstRow = zlibRows * k / zlibBands;
    bands[k].endRow = zlibRows * (k + 1) / zlibBands;
  }
  Band& last = bands.back();
  last.firstRow = zlibRows;
  last.endRow = image.height;
  last.last = true;
  return bands;
}

// The PNG file of `image` from its compressed bands (all compressed); the bands'
// output is released as it is copied.
std::vector<uint8_t> joinBands(const platform::Image& image, std::vector<Band>& bands) {
  // The bands joined make one zlib stream: header, deflate blocks, Adler-32 of it all.
  uLong adler = bands[0].adler;  // combined below with zlib
  size_t deflatedSize = 0;
  for (size_t k = 0; k < bands.size(); ++k) {
    if (k > 0) adler = adler32_combine64(adler, bands[k].adler, z_off64_t(bands[k].filteredSize));
    deflatedSize += bands[k].deflatedSize;
  }

  std::vector<uint8_t> png;
  png.reserve(8 + 25 + 12 + 2 + 4 + deflatedSize + 12 * (bands.size() + 2 + deflatedSize / MAX_CHUNK) + 12);
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.insert(png.end(), SIGNATURE, SIGNATURE + 8);

  uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = uint8_t(uint32_t(image.width) >> (24 - 8 * i));
    header[4 + i] = uint8_t(uint32_t(image.height) >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample
  header[9] = 2;  // colour type: RGB
  putChunk(png, "IHDR", header, sizeof header);

  static const uint8_t ZLIB_HEADER[2] = {0x78, 0x01};  // deflate, 32 KiB window
  putData(png, ZLIB_HEADER, 2);
  for (Band& band : bands) {
    putData(png, band.deflated.get(), band.deflatedSize);
    band.deflated.reset();
  }
  uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                        uint8_t(adler)};
  putData(png, trailer, 4);
  putChunk(png, "IEND", nullptr, 0);
  return png;
}

// One picture of a writePNGs call and what became of it.
struct Work {
  const platform::Image* image;
  std::vector<Band> bands;
  std::atomic<bool> failed{false};
};

}  // namespace

std::vector<std::optional<std::vector<uint8_t>>> writePNGs(
    const std::vector<const platform::Image*>& images) {
  std::vector<std::optional<std::vector<uint8_t>>> files(images.size());
  std::vector<Work> works(images.size());
  // The jobs: every picture's libdeflate band first, the longest, in the order given;
  // then every zlib band.
  std::vector<std::pair<Work*, Band*>> jobs;
  for (size_t k = 0; k < images.size(); ++k) {
    const platform::Image& image = *images[k];
    works[k].image = &image;
    if (image.width < 1 || image.height < 1 || !image.pixels) {
      works[k].failed = true;
      continue;
    }
    works[k].bands = bandsOf(image);
    jobs.emplace_back(&works[k], &works[k].bands.back());
  }
  for (Work& work : works)
    for (size_t b = 0; b + 1 < work.bands.size(); ++b) jobs.emplace_back(&work, &work.bands[b]);

  // A band whose memory cannot be had fails its own picture only.
  runJobs(jobs.size(), [&](size_t job) {
    auto [work, band] = jobs[job];
    if (work->failed) return;
    try {
      compressBand(*work->image, *band);
      if (!band->compressed) work->failed = true;
    } catch (...) {
      work->failed = true;
    }
  });
  for (size_t k = 0; k < works.size(); ++k) {
    if (works[k].failed) continue;
    try {
      files[k] = joinBands(*works[k].image, works[k].bands);
    } catch (const std::bad_alloc&) {
    }
    works[k].bands.clear();
  }
  return files;
}

std::optional<std::vector<uint8_t>> writePNG(const platform::Image& image) {
  return std::move(writePNGs({&image})[0]);
}

}  // namespace computer
