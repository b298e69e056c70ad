// writePNG and the screen-content coder under it: every file decodes with zlib (the
// test's own reader) to exactly the pixels given, whatever the content, width, byte
// order and band split; bands join into one stream; code lengths stay complete and bounded.
#include "computer/image/png_writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer/image/deflate_blocks.h"
#include "computer/image/screen_deflate.h"
#include "tests/support/png_decode.h"
#include "tests/support/test_image.h"

namespace computer {
namespace {


using testing_support::Colour;
using testing_support::makeImage;
using testing_support::Rgb;

uint32_t mix(int64_t x, int64_t y) {
  uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ 0x9e3779b9u;
  v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
  return v;
}

Rgb noise(int64_t x, int64_t y) {
  uint32_t v = mix(x, y);
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

// Dark glyphs on a light page: a few glyph shapes repeated along lines, blank lines between.
Rgb text(int64_t x, int64_t y) {
  int64_t line = y / 16, inLine = y % 16, cell = x / 7, inCell = x % 7;
  if (inLine >= 11 || inCell >= 6) return {250, 250, 245};
  uint32_t glyph = mix(cell * 3 + line, line) % 5;
  bool ink = (mix(int64_t(glyph), inLine * 7 + inCell) & 3) == 0;
  return ink ? Rgb{30, 30, 40} : Rgb{250, 250, 245};
}

// Channel steps whose sizes are far from equally likely (1 in 2 zero, 1 in 4 one, ...),
// so that a block's plain Huffman code would be deeper than deflate allows.
Rgb skewed(int64_t x, int64_t y) {
  auto step = [&](int c) { return uint8_t(__builtin_ctz(mix(x * 3 + c, y) | 0x80000000u) * 7); };
  return {step(0), step(1), step(2)};
}

const struct Picture {
  const char* name;
  Colour colour;
} PICTURES[] = {
    {"flat", [](int64_t, int64_t) { return Rgb{40, 90, 200}; }},
    {"gradient", [](int64_t x, int64_t y) { return Rgb{uint8_t(x), uint8_t(y), uint8_t(x + y)}; }},
    {"noise", noise},
    {"text", text},
    {"skewed", skewed},
};

// How many pixels of a PNG file of width x height differ from the picture (all when it
// is missing or does not decode).
int64_t wrongPixels(const std::optional<std::vector<uint8_t>>& bytes, int64_t width,
                    int64_t height, const Colour& colour) {
  if (!bytes) return width * height;
  auto png = testing_support::decodePNG(*bytes);
  if (!png || png->colourType != 2 || png->width != uint32_t(width) ||
      png->height != uint32_t(height))
    return width * height;
  int64_t wrong = 0;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      Rgb want = colour(x, y);
      auto got = png->at(uint32_t(x), uint32_t(y));
      wrong += got.r != want.r || got.g != want.g || got.b != want.b;
    }
  return wrong;
}

// The same for the file writePNG makes of `image`.
int64_t wrongPixels(const Image& image, const Colour& colour) {
  return wrongPixels(writePNG(image), image.width, image.height, colour);
}

TEST(PNGWriterTest, EveryPictureDecodesToExactlyItsPixelsAtAnyWidthAndByteOrder) {
  // Odd and tiny widths, one row, a tall one-pixel column, and sizes over several bands.
  const std::pair<int64_t, int64_t> sizes[] = {{1, 1},   {1, 1000}, {3, 7},    {7, 3},
                                               {7, 300}, {333, 1},  {301, 257}, {1000, 200}};
  for (const Picture& picture : PICTURES)
    for (auto [width, height] : sizes)
      for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx})
        EXPECT_EQ(wrongPixels(makeImage(width, height, picture.colour, format), picture.colour), 0)
            << picture.name << " " << width << "x" << height
            << (format == PixelFormat::Bgrx ? " Bgrx" : " Rgbx");
}

// Shading with a little grain, changing fast from row to row: a photo whose rows the
// row above predicts badly.
Rgb photo(int64_t x, int64_t y) {
  double shade = 128 + 90 * std::sin(double(y) / 3) + double(x % 512) / 16;
  int grain = int(mix(x, y) % 5) - 2;
  return {uint8_t(shade + grain), uint8_t(shade * 0.8 + grain), uint8_t(255 - shade + grain)};
}

// Grain that repeats from row to row 301 pixels further on, each row a little brighter
// or darker than the last (as a dithered gradient is).
Rgb texture(int64_t x, int64_t y) {
  int grain = int(mix((x + 301 * y) % 1009, 7) % 9), shade = int(mix(y, 3) % 5);
  return {uint8_t(40 + grain + shade), uint8_t(120 + grain + shade), uint8_t(200 + grain - shade)};
}

// Fine stripes under slowly changing light, as in a photo of wood: residuals mostly 0
// and 1, whose short probed matches do not pay, so that strips go without probes.
Rgb shadedStripes(int64_t x, int64_t y) {
  double stripe = 80 + 60 * std::sin(double(x) / 5), light = 0.6 + 0.4 * std::cos(double(y - 150) / 200);
  double v = stripe * light;
  return {uint8_t(v), uint8_t(v * 0.7), uint8_t(v * 0.45)};
}

TEST(PNGWriterTest, EachKindOfPictureGetsTheFiltersThatSuitItAndDecodesExactly) {
  // Which filters a picture's rows may take, and one of which must appear: interface-like
  // pictures keep "up" (runs), shading takes the filters of small residuals, a texture
  // repeating at a shift takes Sub, noise any of them. Tiny, odd and huge sizes, rows
  // longer than the coder's strips (12000 pixels) included.
  const uint8_t NONE = 1 << 0, SUB = 1 << 1, UP = 1 << 2, AVERAGE = 1 << 3, PAETH = 1 << 4;
  struct Case {
    const char* name;
    Colour colour;
    uint8_t allowed, wanted;  // filter types as bits: those it may take, one it must
  } cases[] = {
      {"flat", PICTURES[0].colour, UP | SUB, UP},  // Sub for the first row
      {"text", text, UP | SUB | AVERAGE | PAETH, UP},
      {"photo-like", photo, SUB | UP | AVERAGE | PAETH, SUB | AVERAGE | PAETH},
      {"texture", texture, SUB | UP | AVERAGE | PAETH, SUB},
      {"noise", noise, SUB | UP | AVERAGE | PAETH, 0},
      {"shaded stripes", shadedStripes, SUB | UP | AVERAGE | PAETH, 0},
  };
  const std::pair<int64_t, int64_t> sizes[] = {{1, 1}, {3, 5}, {1001, 7}, {1920, 300}, {12000, 40}};
  for (const Case& c : cases)
    for (auto [width, height] : sizes) {
      Image image = makeImage(width, height, c.colour);
      auto bytes = writePNG(image);
      ASSERT_TRUE(bytes) << c.name;
      auto png = testing_support::decodePNG(*bytes);
      ASSERT_TRUE(png) << c.name << " " << width << "x" << height;
      EXPECT_EQ(wrongPixels(bytes, width, height, c.colour), 0) << c.name << " " << width << "x" << height;
      uint8_t used = 0;
      for (uint8_t filter : png->filters) used |= uint8_t(1 << filter);
      EXPECT_EQ(used & ~(c.allowed | NONE), 0) << c.name << " " << width << "x" << height;
      // What must appear is looked for where the rows are wide and many enough to show it
      // (and short enough to be filtered whole).
      if (width == 1920 && c.wanted) {
        EXPECT_NE(used & c.wanted, 0) << c.name << " " << width << "x" << height;
      }
    }
}

TEST(PNGWriterTest, LongRunsAcrossRowsBandsAndTheLongestMatchDecodeExactly) {
  // Rows of 258 bytes of pixels and either side of it, of twice that, and one far longer
  // than the coder's strips; flat areas whose runs cross every row and band edge, and a
  // flat area broken by single changed pixels at and around the longest match.
  Colour flatWithDots = [](int64_t x, int64_t y) {
    bool dot = (x == 85 || x == 86 || x == 172) && y % 5 == 1;
    return dot ? Rgb{1, 2, 3} : Rgb{200, 200, 200};
  };
  Colour stripes = [](int64_t, int64_t y) { return y % 64 < 32 ? Rgb{0, 0, 0} : Rgb{9, 9, 9}; };
  for (int64_t width : {85, 86, 87, 171, 172, 173, 12000})
    for (const Colour& colour : {flatWithDots, stripes})
      EXPECT_EQ(wrongPixels(makeImage(width, 260, colour), colour), 0) << width;
}

// Pictures whose rows are made by jobs of the same batch: each band is compressed only
// once its rows (and the row above it) are made, however the jobs are spread over the
// threads; a picture whose rows could not all be made is left out, the others written.
TEST(PNGWriterTest, PicturesMadeInTheSameBatchAreCompressedOnlyFromMadeRows) {
  struct Made {
    Image finished;
    std::vector<uint8_t> pixels;
    std::unique_ptr<std::atomic<int>[]> state;  // per making job: 0 running, 1 made, 2 failed
  };
  const int64_t jobs = 7;
  // Sizes over several bands, one of a few rows; rows are copied from a finished picture.
  const std::pair<int64_t, int64_t> sizes[] = {{300, 700}, {1000, 300}, {40, 3}};
  for (int64_t failing : {-1, 0, 3, 6}) {
    std::vector<Made> made(std::size(sizes));
    std::vector<Image> images;
    for (size_t p = 0; p < made.size(); ++p) {
      auto [width, height] = sizes[p];
      made[p].finished = makeImage(width, height, p % 2 ? text : noise);
      // Garbage until made: a band compressed too early cannot decode right.
      made[p].pixels.assign(size_t(width * height * 4), 0xA5);
      made[p].state = std::make_unique<std::atomic<int>[]>(size_t(jobs));
      Image image = made[p].finished;
      image.pixels = made[p].pixels.data();
      image.stride = size_t(width) * 4;
      image.owner = nullptr;
      image.waitForRows = [&made, p, height, jobs](int64_t count) {
        for (int64_t k = 0; k < jobs && k * height / jobs < count; ++k) {
          int seen;
          while ((seen = made[p].state[k].load()) == 0) std::this_thread::yield();
          if (seen == 2) return false;
        }
        return true;
      };
      images.push_back(image);
    }
    RowMaking making;
    making.jobs = size_t(jobs);
    making.run = [&](size_t k) {
      // Slow enough that a band not waiting for its rows would read them unmade.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (size_t p = 0; p < made.size(); ++p) {
        const Image& finished = made[p].finished;
        const int64_t first = int64_t(k) * finished.height / jobs;
        const int64_t end = int64_t(k + 1) * finished.height / jobs;
        // Picture 1 fails in job `failing`.
        if (p == 1 && int64_t(k) == failing) {
          made[p].state[k] = 2;
          continue;
        }
        for (int64_t y = first; y < end; ++y)
          std::memcpy(made[p].pixels.data() + size_t(y) * images[p].stride,
                      finished.pixels + size_t(y) * finished.stride, images[p].stride);
        made[p].state[k] = 1;
      }
    };
    making.jobMaking = [&](size_t p, int64_t rows) {
      const int64_t height = made[p].finished.height;
      int64_t k = 0;
      while ((k + 1) * height / jobs < rows) ++k;
      return size_t(k);
    };
    std::vector<PictureToWrite> pictures;
    for (const Image& image : images) pictures.push_back({&image, {}});
    auto files = writePNGs(pictures, making);
    ASSERT_EQ(files.size(), images.size());
    for (size_t p = 0; p < images.size(); ++p) {
      if (p == 1 && failing >= 0) {
        EXPECT_FALSE(files[p]) << "rows that could not be made, job " << failing;
        continue;
      }
      EXPECT_EQ(wrongPixels(files[p], images[p].width, images[p].height, p % 2 ? text : noise), 0)
          << "picture " << p << ", failing job " << failing;
    }
  }
}

// The picture's pixels as RGB bytes, row after row.
std::vector<uint8_t> pictureRgb(const Image& image, const Colour& colour) {
  std::vector<uint8_t> out;
  for (int64_t y = 0; y < image.height; ++y)
    for (int64_t x = 0; x < image.width; ++x) {
      Rgb c = colour(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

// A raw deflate stream inflated by zlib, checked to end exactly where the data does, in
// at most `most` bytes; nullopt with the reason recorded otherwise.
std::optional<std::vector<uint8_t>> inflated(const std::vector<uint8_t>& stream, size_t most,
                                             std::string* why) {
  std::vector<uint8_t> out(most + 16);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int result = inflate(&z, Z_FINISH);
  size_t produced = z.total_out, left = z.avail_in;
  inflateEnd(&z);
  if (result != Z_STREAM_END) return *why = "inflate: " + std::to_string(result), std::nullopt;
  if (left != 0) return *why = std::to_string(left) + " bytes after the stream's end", std::nullopt;
  out.resize(produced);
  return out;
}

// A raw deflate stream inflated by zlib, checked to end exactly where the data does.
::testing::AssertionResult inflatesTo(const std::vector<uint8_t>& stream,
                                      const std::vector<uint8_t>& expected) {
  std::string why;
  auto out = inflated(stream, expected.size(), &why);
  if (!out) return ::testing::AssertionFailure() << why;
  if (*out != expected) return ::testing::AssertionFailure() << "different bytes";
  return ::testing::AssertionSuccess();
}

// Bands coded apart and joined as they are: a failure when zlib cannot inflate them,
// a band's checksum or byte count is wrong, or the scanlines do not undo to exactly the
// picture's pixels.
::testing::AssertionResult bandsJoin(const Image& image, const std::vector<int64_t>& cuts,
                                     const Colour& colour) {
  std::vector<uint8_t> stream;
  std::vector<DeflatedRows> bands;
  const size_t rowBytes = size_t(1 + 3 * image.width);
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    bands.push_back(deflateScreenRows(image, cuts[k], cuts[k + 1], k + 2 == cuts.size()));
    stream.insert(stream.end(), bands.back().bytes.get(), bands.back().bytes.get() + bands.back().size);
  }
  std::string why;
  auto scanlines = inflated(stream, rowBytes * size_t(image.height), &why);
  if (!scanlines) return ::testing::AssertionFailure() << why;
  if (scanlines->size() != rowBytes * size_t(image.height))
    return ::testing::AssertionFailure() << scanlines->size() << " scanline bytes";
  size_t offset = 0;
  for (size_t k = 0; k < bands.size(); ++k) {
    if (bands[k].filteredSize != size_t(cuts[k + 1] - cuts[k]) * rowBytes)
      return ::testing::AssertionFailure() << "band " << k << " byte count";
    if (bands[k].adler != libdeflate_adler32(1, scanlines->data() + offset, bands[k].filteredSize))
      return ::testing::AssertionFailure() << "band " << k << " checksum";
    offset += bands[k].filteredSize;
  }
  auto pixels = testing_support::unfilterRows(*scanlines, size_t(image.width), size_t(image.height), 3);
  if (!pixels) return ::testing::AssertionFailure() << "a row's filter type is not one of PNG's";
  if (*pixels != pictureRgb(image, colour)) return ::testing::AssertionFailure() << "different pixels";
  return ::testing::AssertionSuccess();
}

TEST(ScreenDeflateTest, BandsCutAnywhereJoinIntoOneStream) {
  // One-row bands, a band at the picture's top, bands that start inside runs and inside
  // repeated glyphs; every band but the last ends open on a byte boundary.
  for (const Picture& picture : PICTURES) {
    Image image = makeImage(97, 140, picture.colour);
    for (const std::vector<int64_t>& cuts :
         std::vector<std::vector<int64_t>>{{0, 140}, {0, 1, 140}, {0, 1, 2, 3, 140}, {0, 70, 71, 140}})
      EXPECT_TRUE(bandsJoin(image, cuts, picture.colour)) << picture.name << " cut at " << cuts[1];
  }
}

TEST(ScreenDeflateTest, ReachesBackAsFarAsTheWindowAndNoFurther) {
  // Noise rows that repeat every other row: each filtered row equals the one two rows
  // up, exactly the deflate window away (16384-byte rows) or just beyond it.
  for (int64_t width : {5461, 5462}) {
    Colour alternating = [](int64_t x, int64_t y) { return noise(x, y % 2); };
    Image image = makeImage(width, 8, alternating);
    EXPECT_TRUE(bandsJoin(image, {0, 3, 8}, alternating)) << width;
  }
}

TEST(ScreenDeflateTest, LongBandsOverManyBlocksAndWindowSlides) {
  // Far more literals and matches than one block holds, on a band wider and longer
  // than the coder's window: noise beside text beside flat.
  Colour mixed = [](int64_t x, int64_t y) {
    return x < 400 ? noise(x, y) : x < 900 ? text(x, y) : Rgb{12, 34, 56};
  };
  Image image = makeImage(1200, 400, mixed);
  EXPECT_TRUE(bandsJoin(image, {0, 250, 400}, mixed));
}

#if defined(__x86_64__)
// Whether the upper halves of the wide registers are in use (XINUSE bit 2); nullopt
// where the processor cannot tell.
std::optional<bool> wideUpperInUse() {
  if (!__builtin_cpu_supports("avx")) return std::nullopt;
  unsigned eax, ebx, ecx, edx;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0xD), "c"(1));
  if (!(eax & (1u << 2))) return std::nullopt;  // no XGETBV with ECX = 1
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low & (1u << 2)) != 0;
}

TEST(ScreenDeflateTest, LeavesNoWideRegisterStateBehind) {
  // Kernels that use the upper halves must clear them: while they stay in use, every
  // SSE instruction that follows on the thread (the scaler, taking the next job) runs
  // several times slower. Widths with and without a tail after the wide loops.
  if (!__builtin_cpu_supports("avx2") || !wideUpperInUse()) GTEST_SKIP() << "no AVX2 or XINUSE";
  for (int64_t width : {64, 67}) {
    Image image = makeImage(width, 24, text);
    DeflatedRows band = deflateScreenRows(image, 0, 24, true);
    EXPECT_FALSE(*wideUpperInUse()) << width;
    EXPECT_GT(band.size, 0u);
  }
}
#endif

// Code lengths' Kraft sum, in units of 2^-maxBits; exactly 2^maxBits for a complete code.
int64_t kraftSum(const std::vector<uint8_t>& lengths, int maxBits) {
  int64_t sum = 0;
  for (uint8_t length : lengths)
    if (length) sum += int64_t(1) << (maxBits - length);
  return sum;
}

TEST(DeflateBlocksTest, CodeLengthsAreCompleteAndWithinTheLimit) {
  std::vector<uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t k = 2; k < fibonacci.size(); ++k) fibonacci[k] = fibonacci[k - 1] + fibonacci[k - 2];
  std::vector<uint32_t> oneUsed(286, 0), noneUsed(30, 0), even(286, 5), powers(19, 0);
  oneUsed[200] = 1000;
  for (size_t k = 0; k < powers.size(); ++k) powers[k] = 1u << k;
  struct Case {
    const char* name;
    std::vector<uint32_t> frequencies;
    int maxBits;
  } cases[] = {
      {"fibonacci, 15 bits", fibonacci, 15},
      {"fibonacci, 7 bits", std::vector<uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
      {"powers of two, 7 bits", powers, 7},
      {"one symbol", oneUsed, 15},
      {"no symbol", noneUsed, 15},
      {"all equal", even, 15},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.frequencies.size());
    buildCodeLengths(c.frequencies.data(), int(c.frequencies.size()), c.maxBits, lengths.data());
    EXPECT_EQ(kraftSum(lengths, c.maxBits), int64_t(1) << c.maxBits) << c.name;
    int used = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.maxBits) << c.name;
      if (c.frequencies[s]) {
        EXPECT_GT(lengths[s], 0) << c.name << " symbol " << s;
      }
      used += lengths[s] > 0;
    }
    EXPECT_GE(used, 2) << c.name;
  }
}

TEST(DeflateBlocksTest, LiteralsOfTheLongestCodesInEveryGroupingDecode) {
  // Literals are written several to a put while their codes fit: a block whose rare
  // bytes get 15-bit codes, with stretches of 0 to 40 literals (all rare, all common,
  // alternating, rare halves) between matches of every length class and far distances.
  uint32_t literalCounts[256];
  for (int b = 0; b < 256; ++b) literalCounts[b] = b < 20 ? 1u << (24 - b) : 1;
  BlockTokens tokens;
  std::copy(literalCounts, literalCounts + 256, tokens.litlenCounts);
  tokens.litlenCounts[END_OF_BLOCK] = 1;
  uint8_t lengths[LITLEN_SYMBOLS];
  buildCodeLengths(tokens.litlenCounts, LITLEN_SYMBOLS, 15, lengths);
  ASSERT_EQ(lengths[255], 15);  // the fixture gives the rare bytes the longest codes

  std::vector<uint8_t> literals, expected;
  std::vector<Sequence> sequences;
  const std::function<bool(int, int)> rare[] = {
      [](int, int) { return true; },
      [](int, int) { return false; },
      [](int i, int) { return i % 2 == 0; },
      [](int i, int run) { return i < run / 2; },
      [](int i, int run) { return i >= run / 2; },
  };
  for (int run = 0; run <= 40; ++run)
    for (const auto& isRare : rare) {
      for (int i = 0; i < run; ++i) {
        uint8_t byte = isRare(i, run) ? uint8_t(20 + mix(i, run) % 236) : uint8_t(mix(i, run) % 20);
        literals.push_back(byte);
        expected.push_back(byte);
      }
      unsigned length = 0, distance = 0;  // none before anything to refer to
      if (!expected.empty()) {
        length = 3 + mix(run, 7) % 256;
        distance = 1 + mix(run, 9) % unsigned(std::min<size_t>(expected.size(), 32768));
      }
      for (unsigned k = 0; k < length; ++k) expected.push_back(expected[expected.size() - distance]);
      sequences.push_back({uint32_t(run), uint16_t(length), uint16_t(distance)});
      if (length) {
        ++tokens.litlenCounts[lengthSymbol(length)];
        ++tokens.distanceCounts[distanceSymbol(distance)];
      }
    }
  sequences.push_back({0, 0, 0});
  tokens.literals = literals.data();
  tokens.sequences = sequences.data();
  tokens.sequenceCount = sequences.size();

  std::vector<uint8_t> stream(literals.size() * 2 + sequences.size() * 8 + 4096);
  BitWriter writer;
  writer.out = stream.data();
  writeBlock(writer, tokens, true);
  writer.align();
  stream.resize(size_t(writer.out - stream.data()));
  EXPECT_TRUE(inflatesTo(stream, expected));
}

}  // namespace
}  // namespace computer
