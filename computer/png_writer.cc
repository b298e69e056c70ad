#include "computer/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "computer/parallel.h"

namespace computer {

namespace {

// Compression level, chosen by the capture benchmark (bench/): at level 2, with the
// "up" filter, a screen compresses about as well as the common screenshot tools do,
// several times faster.
constexpr int LEVEL = 2;

// Below this many rows per band a picture is not worth splitting across threads.
constexpr int64_t MIN_BAND_ROWS = 64;

// Input handed to the compressor at a time: a strip of filtered rows of about this size.
constexpr size_t STRIP_BYTES = 128 * 1024;

// An IDAT chunk holds at most 2^31 - 1 bytes; pieces are cut well below that.
constexpr size_t MAX_CHUNK = size_t(1) << 30;

// One band of rows and its compressed form: a run of raw deflate blocks that ends on a
// byte boundary (the last band's ends the stream).
struct Band {
  int64_t firstRow = 0;
  int64_t endRow = 0;
  bool last = false;
  std::vector<uint8_t> deflated;
  uLong adler = 1;       // Adler-32 of the band's filtered bytes
  size_t filteredSize = 0;
  bool compressed = false;
};

// One row of `image` as red, green, blue bytes.
void rgbRow(const platform::Image& image, int64_t row, uint8_t* rgb) {
  const uint8_t* source = image.pixels + size_t(row) * image.stride;
  const size_t width = size_t(image.width);
  if (image.format == platform::PixelFormat::Bgrx) {
    for (size_t x = 0; x < width; ++x, source += 4, rgb += 3) {
      rgb[0] = source[2];
      rgb[1] = source[1];
      rgb[2] = source[0];
    }
  } else {
    for (size_t x = 0; x < width; ++x, source += 4, rgb += 3) {
      rgb[0] = source[0];
      rgb[1] = source[1];
      rgb[2] = source[2];
    }
  }
}

// Frees the compressor's state on every path.
struct DeflateEnd {
  z_stream* stream;
  ~DeflateEnd() { deflateEnd(stream); }
};

// Converts, filters ("up": each byte minus the one above it) and compresses one band,
// strip by strip, so that the filtered rows never exist all at once.
void compressBand(const platform::Image& image, Band& band) {
  const size_t rowBytes = size_t(image.width) * 3;
  const size_t filteredRow = rowBytes + 1;
  const size_t stripRows = std::max<size_t>(1, STRIP_BYTES / filteredRow);
  std::vector<uint8_t> above(rowBytes, 0), current(rowBytes);
  std::vector<uint8_t> strip(stripRows * filteredRow);
  if (band.firstRow > 0) rgbRow(image, band.firstRow - 1, above.data());

  z_stream stream{};
  if (deflateInit2(&stream, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();  // the only failure deflateInit2 has for these arguments
  }
  DeflateEnd end{&stream};
  band.deflated.resize(std::max<size_t>(64 * 1024, rowBytes));
  size_t used = 0;

  for (int64_t row = band.firstRow; row < band.endRow;) {
    size_t rows = std::min<size_t>(stripRows, size_t(band.endRow - row));
    uint8_t* out = strip.data();
    for (size_t k = 0; k < rows; ++k, ++row) {
      rgbRow(image, row, current.data());
      *out++ = 2;  // filter type "up"
      const uint8_t* now = current.data();
      const uint8_t* up = above.data();
      for (size_t i = 0; i < rowBytes; ++i) out[i] = uint8_t(now[i] - up[i]);
      out += rowBytes;
      std::swap(above, current);
    }
    size_t size = rows * filteredRow;
    band.adler = adler32_z(band.adler, strip.data(), size);
    band.filteredSize += size;
    stream.next_in = strip.data();
    stream.avail_in = uInt(size);
    bool lastStrip = row == band.endRow;
    int flush = !lastStrip ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (band.deflated.size() - used < 16 * 1024)
        band.deflated.resize(band.deflated.size() * 2);
      stream.next_out = band.deflated.data() + used;
      stream.avail_out = uInt(std::min<size_t>(band.deflated.size() - used, UINT32_MAX));
      int result = deflate(&stream, flush);
      used = size_t(stream.next_out - band.deflated.data());
      if (result == Z_STREAM_ERROR) return;
      if (flush == Z_FINISH) {
        if (result == Z_STREAM_END) break;
        continue;
      }
      if (stream.avail_out != 0) break;  // input taken and, for a flush, all written
    }
  }
  band.deflated.resize(used);
  band.compressed = true;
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

}  // namespace

std::optional<std::vector<uint8_t>> writePNG(const platform::Image& image) {
  if (image.width < 1 || image.height < 1 || !image.pixels) return std::nullopt;

  // Bands of rows, one per job; the last ends the deflate stream.
  int64_t bandCount = std::clamp<int64_t>(image.height / MIN_BAND_ROWS, 1,
                                          int64_t(parallelJobs()));
  std::vector<Band> bands(static_cast<size_t>(bandCount));
  for (int64_t k = 0; k < bandCount; ++k) {
    bands[k].firstRow = image.height * k / bandCount;
    bands[k].endRow = image.height * (k + 1) / bandCount;
    bands[k].last = k + 1 == bandCount;
  }
  if (!runJobs(bands.size(), [&](size_t k) { compressBand(image, bands[k]); }))
    throw std::bad_alloc();  // a band's memory could not be had
  for (const Band& band : bands)
    if (!band.compressed) return std::nullopt;

  // The bands joined make one zlib stream: header, deflate blocks, Adler-32 of it all.
  uLong adler = bands[0].adler;
  size_t deflatedSize = 0;
  for (size_t k = 0; k < bands.size(); ++k) {
    if (k > 0) adler = adler32_combine64(adler, bands[k].adler, z_off64_t(bands[k].filteredSize));
    deflatedSize += bands[k].deflated.size();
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
    putData(png, band.deflated.data(), band.deflated.size());
    std::vector<uint8_t>().swap(band.deflated);
  }
  uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                        uint8_t(adler)};
  putData(png, trailer, 4);
  putChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace computer
