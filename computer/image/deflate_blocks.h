// Deflate blocks from tokens (literals and back-references): each block coded with a
// Huffman code of its own, or the fixed code when that is smaller. One thread per writer; the caller owns every buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace computer {

// Bits in the order deflate reads them, least significant first, written 8 bytes at a
// time: the output needs 8 bytes of room past the last byte written.
struct BitWriter {
  uint8_t* out = nullptr;
  uint64_t bits = 0;
  unsigned count = 0;  // bits held, at most 7 between calls

  // Appends the low `n` bits of `value` (n <= 56; no bits set above them).
  void put(uint64_t value, unsigned n) {
    bits |= value << count;
    count += n;
    std::memcpy(out, &bits, 8);
    out += count >> 3;
    bits >>= count & ~7u;  // count < 64: at most 7 held and 56 added
    count &= 7;
  }
  // Pads with zero bits to the next byte.
  void align() {
    if (count) put(0, 8 - count);
  }
};

// `literals` literal bytes, then one match of `length` bytes from `distance` back
// (length 0: literals only).
struct Sequence {
  uint32_t literals;
  uint16_t length;
  uint16_t distance;
};

// Symbols of the literal/length and distance alphabets.
constexpr int LITLEN_SYMBOLS = 286;
constexpr int DISTANCE_SYMBOLS = 30;
constexpr int END_OF_BLOCK = 256;

// What a block holds, and how often each symbol occurs in it (the end of block counted).
struct BlockTokens {
  const uint8_t* literals = nullptr;
  const Sequence* sequences = nullptr;
  size_t sequenceCount = 0;
  uint32_t litlenCounts[LITLEN_SYMBOLS] = {};
  uint32_t distanceCounts[DISTANCE_SYMBOLS] = {};
};

// The literal/length symbol of a match length (3 to 258).
constexpr int lengthSymbol(unsigned length) {
  if (length == 258) return 285;
  unsigned v = length - 3;
  if (v < 8) return int(257 + v);
  unsigned top = 31 - unsigned(__builtin_clz(v));
  return int(257 + 4 * (top - 1) + ((v >> (top - 2)) & 3));
}

// The distance symbol of a distance (1 to 32768).
inline int distanceSymbol(unsigned distance) {
  unsigned v = distance - 1;
  if (v < 4) return int(v);
  unsigned top = 31 - unsigned(__builtin_clz(v));
  return int(2 * top + ((v >> (top - 1)) & 1));
}

// Adds how often each byte value occurs in bytes[0, count) to counts[0, 256).
void countLiterals(const uint8_t* bytes, size_t count, uint32_t* counts);

// Writes one block of `tokens` (final: the stream's last block).
void writeBlock(BitWriter& writer, const BlockTokens& tokens, bool final);

// An empty stored block, not final: the stream goes on from the next byte boundary.
void writeEmptyStoredBlock(BitWriter& writer);

// Code lengths of at most `maxBits` bits for `count` symbols of the given frequencies,
// forming a complete prefix code (at least two symbols get a code); 0 for unused symbols.
void buildCodeLengths(const uint32_t* frequencies, int count, int maxBits, uint8_t* lengths);

}  // namespace computer
