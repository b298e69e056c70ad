// SPDX-License-Identifier: MIT
#include "computer/image/screen_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "computer/image/deflate_blocks.h"
#include "computer/image/filter_choice.h"
#include "computer/image/match_finder.h"
#include "computer/image/png_filter_kernels.h"

namespace computer {

namespace {

// Screen content after the "up" filter is mostly zero (whatever did not change from the
// row above) and runs of one repeated pixel (the first row of a flat area); both are
// sent as matches three bytes back. Between the runs of an interface strip (text,
// icons, edges of widgets) every byte is searched thoroughly, with the next byte's
// match weighed before one is taken: these few bytes are most of the file. Strips of
// few runs (photos, gradients) are probed quickly at pixel starts through a small hash
// table, where repeated glyphs and textures begin.
constexpr size_t WINDOW = 32768;            // the furthest a match may reach back
constexpr size_t STRIP_BYTES = 32 * 1024;   // filtered at a time (a long row in pieces)
constexpr unsigned MIN_RUN = 6;             // shortest run sent as a match
constexpr unsigned MIN_MATCH = 8;           // shortest glyph match
constexpr unsigned MAX_MATCH = 258;
constexpr int HASH_BITS = 14;
constexpr size_t TABLE_SIZE = size_t(1) << HASH_BITS;
constexpr unsigned SKIP_SHIFT = 5;          // probe less often after 2^SKIP_SHIFT misses
constexpr unsigned MAX_SKIP = 8;            // pixels between probes at most
// Probed matches pay where the bytes they stand for are dear: in a photo whose residuals
// are mostly 0 (a zero costs about a bit), short matches cost more than the literals.
// Each is weighed as this many bits for a literal that is not 0 (1 for a 0) against
// this many for the match; a strip whose matches lose more than PROBING_LOSS bits stops
// probing for the next few strips (text, whose matches pay, hardly ever loses a tenth
// of that; a photo's strips lose several times as much).
constexpr int64_t NONZERO_LITERAL_BITS = 5;
constexpr int64_t MATCH_BITS = 24;
constexpr int64_t PROBING_LOSS = 1024;
constexpr int STRIPS_WITHOUT_PROBES = 8;
// Probes that find next to nothing cost time without any loss in bits: a strip whose
// probed matches cover less than PROBED_SHARE percent of it (a gradient, a smooth photo)
// stops probing too, once it has probed PROBES_TO_JUDGE times.
constexpr size_t PROBED_SHARE = 1;
constexpr size_t PROBES_TO_JUDGE = 256;
// Once a strip's matches have saved this many bits, they are not weighed any more: the
// strip is going to keep probing whatever its last matches save (a repeating texture).
constexpr int64_t GAIN_SETTLED = 4096;
// A strip is an interface strip when at least this share of its bytes (in percent)
// start runs. (Enlarged photos repeat pixels too, but in short runs.) Dense text comes
// close to that share, and so do a few strips of an enlarged photo: below
// CLEAR_INTERFACE_SHARE, a strip that follows photo strips whose probes did not pay is
// taken for more of the photo.
constexpr size_t INTERFACE_RUN_SHARE = 40;
constexpr size_t CLEAR_INTERFACE_SHARE = 60;
// The thorough search: links followed per position, the length that ends it early,
// the length below which the next byte's match is weighed, and the length below which
// every position a match covers is remembered for later matches.
constexpr unsigned CHAIN_DEPTH = 8;
constexpr unsigned ENOUGH_LENGTH = 128;
constexpr unsigned WEIGH_NEXT_BELOW = 16;
constexpr unsigned INSERT_BELOW = 64;
constexpr unsigned THOROUGH_SKIP_SHIFT = 4;  // one byte more skipped every 16 misses
// A block ends at a strip's edge once it holds this many literals or matches: parts of a
// screen (text, a photo, flat panels) each get a code of their own, worth its header.
constexpr size_t BLOCK_LITERALS = 64 * 1024;
constexpr size_t BLOCK_MATCHES = 2048;
constexpr size_t WINDOW_CAPACITY = WINDOW + 4 * STRIP_BYTES;
constexpr int32_t NO_POSITION = INT32_MIN / 2;
// The glyph table's positions are rebased once the window has moved this far past them.
constexpr size_t REBASE_AFTER = size_t(1) << 30;
constexpr size_t PADDING = 64;  // readable bytes before and after the window's data
constexpr size_t COPY_BYTES = 32;  // literals are copied this many at a time, over the end

inline uint64_t load64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

// ------------------------------------------------------------------ the band

// One band's state: the window of filtered bytes (the last WINDOW bytes before the strip
// being coded, then the strip), the glyph table, the tokens of the open block, and the
// output, which grows as blocks are written.
struct BandEncoder {
  const Image& image;
  RowKernels kernels = pickRowKernels();
  RowFilterChooser filters;
  unsigned lastDistance = 0;  // of the last match, tried first at every probe
  bool probing = true;        // for matches in this photo strip
  int stripsWithoutProbes = 0;
  size_t rowBytes;
  size_t filteredSize;  // of the whole band

  // The next pixel to filter: its row and column, up to the band's end row.
  int64_t row;
  size_t column = 0;
  int64_t endRow;

  std::vector<uint8_t> windowStore;
  uint8_t* window;
  size_t windowEnd = 0;
  std::vector<uint64_t> marks;
  // Positions in the table count from `tableOrigin`, a window start of the past: the
  // window now starts `tableLag` bytes after it.
  std::vector<int32_t> table;
  size_t tableLag = 0;
  // The thorough search's tables, made with the first interface strip.
  std::unique_ptr<MatchFinder> finder;

  // Room for a block's tokens; only what a block wrote is read.
  std::unique_ptr<uint8_t[]> literals;
  size_t literalRoom;
  std::unique_ptr<Sequence[]> sequences;
  size_t sequenceRoom;
  size_t literalCount = 0;
  size_t sequenceCount = 0;
  uint32_t pendingLiterals = 0;
  BlockTokens tokens;

  std::unique_ptr<uint8_t[]> output;
  size_t outputCapacity;
  BitWriter writer;

  BandEncoder(const Image& image_, int64_t firstRow, int64_t endRow_)
      : image(image_), row(firstRow), endRow(endRow_) {
    rowBytes = 1 + 3 * size_t(image.width);
    filteredSize = size_t(endRow - firstRow) * rowBytes;
    windowStore.assign(WINDOW_CAPACITY + 2 * PADDING, 0);
    window = windowStore.data() + PADDING;
    marks.assign(STRIP_BYTES / 64 + 3, 0);
    table.assign(TABLE_SIZE, NO_POSITION);
    // Room for a full block and one more strip at its worst (a match every 3 bytes).
    literalRoom = BLOCK_LITERALS + STRIP_BYTES;
    literals = std::make_unique_for_overwrite<uint8_t[]>(literalRoom + COPY_BYTES);
    sequenceRoom = BLOCK_MATCHES + STRIP_BYTES / 3 + 2;
    sequences = std::make_unique_for_overwrite<Sequence[]>(sequenceRoom);
    // Room for screen content, which shrinks well below an eighth; grown when a block
    // needs more.
    outputCapacity = size_t(endRow - firstRow) * rowBytes / 8 + 4096;
    output = std::make_unique_for_overwrite<uint8_t[]>(outputCapacity);
    writer.out = output.get();
  }

  size_t outputSize() const { return size_t(writer.out - output.get()); }

  // Room for `bytes` more output and the writer's 8 bytes of reach.
  void reserveOutput(size_t bytes) {
    size_t used = outputSize(), need = used + bytes + 8;
    if (need <= outputCapacity) return;
    // Content that needs more is photo-like: grown at once to more than the band can
    // take coded (a block is never larger than under the fixed code: at most 9 bits a
    // literal, 31 a match of 3 or more bytes, plus its header), so that it is copied once.
    size_t capacity = std::max(need, filteredSize + filteredSize / 2 + 64 * 1024);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    std::memcpy(grown.get(), output.get(), used);
    output = std::move(grown);
    outputCapacity = capacity;
    writer.out = output.get() + used;
  }

  void flushBlock(bool final) {
    if (pendingLiterals || sequenceCount == 0)
      sequences[sequenceCount++] = {pendingLiterals, 0, 0};
    countLiterals(literals.get(), literalCount, tokens.litlenCounts);
    tokens.litlenCounts[END_OF_BLOCK] = 1;
    tokens.literals = literals.get();
    tokens.sequences = sequences.get();
    tokens.sequenceCount = sequenceCount;
    // At most 15 bits a literal, 48 a match, and a header of 19 3-bit and 316 14-bit lengths.
    reserveOutput((literalCount * 15 + sequenceCount * 48 + 5000) / 8);
    writeBlock(writer, tokens, final);
    tokens = BlockTokens{};
    literalCount = sequenceCount = 0;
    pendingLiterals = 0;
  }

  // Keeps the last WINDOW bytes at the window's start. The table's positions stay as
  // they are (those now before the window are further back than a match may reach),
  // until they are rebased to the window's start, long before they could overflow.
  // (Any negative position means none; the floor keeps them from wrapping.)
  void slide() {
    size_t shift = windowEnd - WINDOW;
    std::memmove(window, window + shift, WINDOW);
    windowEnd = WINDOW;
    if (finder) finder->slid(shift);
    tableLag += shift;
    if (tableLag < REBASE_AFTER) return;
    int32_t* positions = table.data();
    for (size_t k = 0; k < TABLE_SIZE; ++k)
      positions[k] = int32_t(std::max(int64_t(positions[k]) - int64_t(tableLag), int64_t(NO_POSITION)));
    tableLag = 0;
  }

  bool done() const { return row == endRow; }

  // Filters up to STRIP_BYTES of the band from the cursor to the window's end: whole rows
  // and pieces of rows. Returns where the strip starts in the window and how far into
  // its row, in bytes.
  size_t filterStrip(size_t* startInRow) {
    if (windowEnd + STRIP_BYTES > WINDOW_CAPACITY) slide();
    size_t start = windowEnd;
    *startInRow = column == 0 ? 0 : 1 + 3 * column;
    const bool bgrx = image.format == PixelFormat::Bgrx;
    const size_t width = size_t(image.width);
    while (row < endRow) {
      size_t room = start + STRIP_BYTES - windowEnd;
      if (column == 0 && rowBytes <= STRIP_BYTES) {
        // A whole row at a time, so that its filter can be chosen.
        if (room < rowBytes) break;
        rowsIn(image, row + 1);  // a failed read is the caller's to report
        window[windowEnd] = uint8_t(filters.filterRow(image, row, window + windowEnd + 1));
        windowEnd += rowBytes;
        ++row;
        continue;
      }
      if (column == 0) {
        if (room < 4) break;
        rowsIn(image, row + 1);  // a failed read is the caller's to report
        window[windowEnd++] = 2;
        --room;
      }
      size_t count = std::min(width - column, room / 3);
      if (count == 0) break;
      const uint8_t* line = image.pixels + size_t(row) * image.stride + 4 * column;
      kernels.filterRow(line, row > 0 ? line - image.stride : nullptr, count, bgrx,
                        window + windowEnd);
      windowEnd += 3 * count;
      column += count;
      if (column == width) column = 0, ++row;
    }
    return start;
  }

  // 64 bits of the repeat marks from bit i on.
  uint64_t marksAt(size_t i) const {
    size_t word = i >> 6, shift = i & 63;
    return shift ? marks[word] >> shift | marks[word + 1] << (64 - shift) : marks[word];
  }

  // How many of `count` bytes are 0.
  static size_t zeroBytes(const uint8_t* at, size_t count) {
    size_t zeros = 0, k = 0;
    for (; k + 8 <= count; k += 8) {
      uint64_t word = load64(at + k);
      uint64_t nonzero = ((word & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | word;
      // One bit a zero byte, summed by a multiply into the top byte.
      zeros += size_t((((~nonzero & 0x8080808080808080ull) >> 7) * 0x0101010101010101ull) >> 56);
    }
    for (; k < count; ++k) zeros += at[k] == 0;
    return zeros;
  }

  // A match at p (a pixel start): from `rep` bytes back (the last match's distance,
  // 0 for none), else from the table; its length or 0. p goes in the table (as p + lag).
  static unsigned findMatch(const uint8_t* window, int32_t* table, size_t lag, size_t p,
                            size_t end, unsigned rep, unsigned* distance) {
    uint64_t key = load64(window + p);  // the pixel, the next and a third of another
    size_t slot = size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
    int32_t candidate = table[slot];
    size_t here = p + lag;
    table[slot] = int32_t(here);
    size_t most = std::min<size_t>(MAX_MATCH, end - p);
    size_t length = 0;
    if (rep && rep <= p && load64(window + p - rep) == key) {
      length = commonLength(window + p - rep, window + p, most);
      *distance = rep;
      // The last distance again (a texture repeating at its period): taken without
      // looking for a longer one, which costs a cache miss and rarely finds one.
      if (length >= MIN_MATCH) return unsigned(length);
    }
    if (candidate >= 0 && here - size_t(candidate) <= WINDOW && length < most) {
      size_t back = here - size_t(candidate);
      if (back != rep) {
        size_t other = commonLength(window + p - back, window + p, most);
        if (other > length) length = other, *distance = unsigned(back);
      }
    }
    return length >= MIN_MATCH ? unsigned(length) : 0;
  }

  // The share (in percent) of the bytes of the strip of `count` bytes whose repeat
  // marks are set that start a run, judged from every eighth word of its marks (100 for
  // a strip too short to judge).
  size_t runShare(size_t count) const {
    size_t starts = 0, sampled = 0;
    for (size_t w = 0; w < count / 64; w += 8, sampled += 64) {
      uint64_t runs = marks[w];
      for (unsigned k = 1; k < MIN_RUN; ++k) runs &= marks[w] >> k;  // (runs within the word)
      // Set bits counted by halves, nibbles and bytes, then summed by a multiply.
      runs -= (runs >> 1) & 0x5555555555555555ull;
      runs = (runs & 0x3333333333333333ull) + ((runs >> 2) & 0x3333333333333333ull);
      runs = (runs + (runs >> 4)) & 0x0F0F0F0F0F0F0F0Full;
      starts += size_t((runs * 0x0101010101010101ull) >> 56);
    }
    return sampled ? starts * 100 / sampled : 100;
  }

  // Tokens for the strip at window [start, end), which starts `startInRow` bytes into a row.
  void codeStrip(size_t start, size_t end, size_t startInRow, bool bandStart) {
    kernels.markRepeats(window + start, end - start, marks.data());
    if (bandStart) marks[0] &= ~uint64_t(7);  // nothing before the band to repeat
    const size_t share = runShare(end - start);
    const bool thorough =
        share >= INTERFACE_RUN_SHARE && (probing || share >= CLEAR_INTERFACE_SHARE);
    if (thorough && !finder) finder = std::make_unique<MatchFinder>();

    // The token cursor in locals, which the literals' byte stores cannot be taken to change.
    const uint8_t* const window = this->window;
    int32_t* const table = this->table.data();
    uint8_t* literalOut = literals.get() + literalCount;
    Sequence* sequenceOut = sequences.get() + sequenceCount;
    uint32_t pending = pendingLiterals;
    uint32_t* const litlenCounts = tokens.litlenCounts;
    uint32_t* const distanceCounts = tokens.distanceCounts;
    auto match = [&](unsigned length, unsigned distance) {
      *sequenceOut++ = {pending, uint16_t(length), uint16_t(distance)};
      pending = 0;
      ++litlenCounts[lengthSymbol(length)];
      ++distanceCounts[distanceSymbol(distance)];
    };
    // The window's bytes [from, to) as literals (counted when the block is written), in
    // whole COPY_BYTES pieces: the window and the literals have that much room past the end.
    auto addLiterals = [&](size_t from, size_t to) {
      uint8_t* out = literalOut;
      for (size_t at = from; at < to; at += COPY_BYTES, out += COPY_BYTES)
        std::memcpy(out, window + at, COPY_BYTES);
      literalOut += to - from;
      pending += uint32_t(to - from);
    };

    size_t p = start;
    // Where p's row starts (before the window when the strip starts inside a long row:
    // only differences with it are used, which unsigned arithmetic keeps exact).
    size_t rowStart = start - startInRow, nextRow = rowStart + rowBytes;
    size_t probe = 0;
    unsigned misses = 0;
    unsigned rep = lastDistance;
    int64_t gain = 0;  // bits the strip's probed matches save, roughly
    size_t probes = 0, probedBytes = 0;  // probes made, bytes their matches cover
    // After a jump to p: the row p lies in, and the next pixel start at or after p.
    auto resync = [&] {
      while (p >= nextRow) rowStart = nextRow, nextRow += rowBytes;
      size_t offset = p - rowStart;
      probe = offset == 0 ? rowStart + 1 : rowStart + 1 + (offset + 1) / 3 * 3;
    };
    resync();
    while (p < end) {
      uint64_t bits = marksAt(p - start);
      uint64_t runs = bits;
      for (unsigned k = 1; k < MIN_RUN; ++k) runs &= bits >> k;
      if (runs & 1) {
        size_t count = 0;
        for (;;) {
          uint64_t more = ~marksAt(p - start + count);
          if (more) {
            count += size_t(__builtin_ctzll(more));
            break;
          }
          count += 64;
        }
        while (count >= 3) {
          size_t length = std::min<size_t>(count, MAX_MATCH);
          if (count - length == 1 || count - length == 2) length = count - 3;
          match(unsigned(length), 3);
          p += length;
          count -= length;
        }
        resync();
        continue;
      }
      size_t stop = p + (runs ? size_t(__builtin_ctzll(runs)) : 64 - MIN_RUN + 1);
      stop = std::min(stop, end);
      if (thorough) {
        // Every byte up to the possible run searched; a match is put off by a byte while
        // the next byte has a longer one. Bytes a match covers are remembered too.
        size_t from = p;
        while (p < stop) {
          Match found = finder->find(window, p, end, CHAIN_DEPTH, ENOUGH_LENGTH);
          if (!found.length) {
            // Bytes that keep finding nothing (a photo beside the text) are searched
            // less often.
            p += 1 + (misses++ >> THOROUGH_SKIP_SHIFT);
            continue;
          }
          misses = 0;
          size_t searched = p + 1;
          while (found.length < WEIGH_NEXT_BELOW && p + 1 < end) {
            Match next = finder->find(window, p + 1, end, CHAIN_DEPTH, ENOUGH_LENGTH);
            searched = p + 2;
            if (next.length <= found.length) break;
            ++p;
            found = next;
          }
          addLiterals(from, p);
          match(found.length, found.distance);
          if (found.length < INSERT_BELOW)
            for (size_t q = searched; q < p + found.length; ++q) finder->insert(window, q);
          p += found.length;
          from = p;
          break;
        }
        p = std::min(p, std::max(from, stop));
        if (from < p) addLiterals(from, p);
        resync();
        continue;
      }
      // Literals up to the next probe, row start or possible run, each stretch at once
      // (p <= probe and p <= nextRow hold throughout).
      while (p < stop) {
        if (p == nextRow) rowStart = nextRow, nextRow += rowBytes, probe = rowStart + 1;
        if (p == probe && !probing) {
          probe = nextRow;  // no probes in this strip: literals up to the row's end
        } else if (p == probe) {
          unsigned distance = 0;
          unsigned length = findMatch(window, table, tableLag, p, end, rep, &distance);
          ++probes;
          if (length) {
            match(length, distance);
            probedBytes += length;
            if (gain < GAIN_SETTLED) {
              size_t zeros = zeroBytes(window + p, length);
              gain += int64_t(zeros + NONZERO_LITERAL_BITS * (length - zeros)) - MATCH_BITS;
            }
            rep = distance;
            p += length;
            misses = 0;
            resync();
            break;
          }
          probe += 3 * std::min(MAX_SKIP, 1 + (misses++ >> SKIP_SHIFT));
        }
        size_t to = std::min(std::min(stop, probe), nextRow);
        addLiterals(p, to);
        p = to;
      }
    }
    literalCount = size_t(literalOut - literals.get());
    sequenceCount = size_t(sequenceOut - sequences.get());
    pendingLiterals = pending;
    lastDistance = rep;
    // Probing goes on while its matches pay (in bits, and in bytes found for the time
    // spent); once they do not, it stops for a few strips and is then tried again.
    const bool probesPay =
        gain >= -PROBING_LOSS &&
        (probes < PROBES_TO_JUDGE || probedBytes * 100 >= PROBED_SHARE * (end - start));
    if (probing && !probesPay)
      probing = false, stripsWithoutProbes = 0;
    else if (!probing && ++stripsWithoutProbes == STRIPS_WITHOUT_PROBES)
      probing = true;
  }
};

}  // namespace

DeflatedRows deflateScreenRows(const Image& image, int64_t firstRow, int64_t endRow,
                               bool endsStream) {
  DeflatedRows result;
  result.filteredSize = size_t(endRow - firstRow) * (1 + 3 * size_t(image.width));
  BandEncoder band(image, firstRow, endRow);
  bool bandStart = true;
  while (!band.done()) {
    if (band.literalCount >= BLOCK_LITERALS || band.sequenceCount >= BLOCK_MATCHES)
      band.flushBlock(false);
    size_t startInRow = 0;
    size_t start = band.filterStrip(&startInRow);
    size_t end = band.windowEnd;
    result.adler = libdeflate_adler32(result.adler, band.window + start, end - start);
    band.codeStrip(start, end, startInRow, bandStart);
    bandStart = false;
  }
  band.flushBlock(endsStream);
  band.reserveOutput(8);
  if (endsStream)
    band.writer.align();
  else
    writeEmptyStoredBlock(band.writer);
  result.size = band.outputSize();
  result.bytes = std::move(band.output);
  return result;
}

}  // namespace computer
