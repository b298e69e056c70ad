#include "computer/image/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace computer {

namespace {

constexpr int MAX_CODE_BITS = 15;       // literal/length and distance codes
constexpr int MAX_LENGTH_CODE_BITS = 7;  // the code that codes the code lengths
constexpr int LENGTH_CODE_SYMBOLS = 19;

// How a match length is sent: its symbol, then `extraBits` bits of `extra`.
struct LengthCode {
  uint16_t symbol;
  uint8_t extraBits;
  uint8_t extra;
};

constexpr std::array<LengthCode, 259> makeLengthCodes() {
  std::array<LengthCode, 259> codes{};
  for (unsigned length = 3; length <= 258; ++length) {
    unsigned v = length - 3;
    if (length == 258) {
      codes[length] = {285, 0, 0};
    } else if (v < 8) {
      codes[length] = {uint16_t(257 + v), 0, 0};
    } else {
      unsigned top = 0;
      while ((v >> (top + 1)) != 0) ++top;
      unsigned extraBits = top - 2;
      codes[length] = {uint16_t(257 + 4 * (top - 1) + ((v >> extraBits) & 3)), uint8_t(extraBits),
                       uint8_t(v & ((1u << extraBits) - 1))};
    }
  }
  return codes;
}
constexpr std::array<LengthCode, 259> LENGTH_CODES = makeLengthCodes();

// The order in which the lengths of the code-length code are sent.
constexpr uint8_t LENGTH_CODE_ORDER[LENGTH_CODE_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::array<uint8_t, 256> makeReversed() {
  std::array<uint8_t, 256> reversed{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i) reversed[b] |= uint8_t(((b >> i) & 1) << (7 - i));
  return reversed;
}
// Each byte with its bits in the opposite order.
constexpr std::array<uint8_t, 256> REVERSED = makeReversed();

// A code for an alphabet: per symbol, its bits reversed for writing and its length.
struct Code {
  uint16_t bits[288];
  uint8_t lengths[288];
};

// Canonical codes from lengths: shorter codes first, equal lengths in symbol order.
void assignCodes(Code& code, int count) {
  unsigned perLength[MAX_CODE_BITS + 1] = {};
  for (int s = 0; s < count; ++s) ++perLength[code.lengths[s]];
  perLength[0] = 0;
  unsigned next[MAX_CODE_BITS + 2] = {};
  for (int bits = 1; bits <= MAX_CODE_BITS; ++bits)
    next[bits + 1] = (next[bits] + perLength[bits]) << 1;
  for (int s = 0; s < count; ++s) {
    unsigned length = code.lengths[s];
    if (!length) continue;
    unsigned value = next[length]++;
    unsigned reversed = unsigned(REVERSED[value & 0xFF]) << 8 | REVERSED[value >> 8];
    code.bits[s] = uint16_t(reversed >> (16 - length));
  }
}

// The fixed code's lengths.
void fixedLengths(Code& litlen, Code& distance) {
  for (int s = 0; s < 288; ++s) litlen.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (int s = 0; s < 30; ++s) distance.lengths[s] = 5;
}

// Bits the block's symbols take under the given codes, extra bits included.
uint64_t payloadBits(const BlockTokens& tokens, const Code& litlen, const Code& distance) {
  uint64_t bits = 0;
  for (int s = 0; s < LITLEN_SYMBOLS; ++s) {
    uint64_t extra = s >= 265 && s < 285 ? uint64_t((s - 261) / 4) : 0;
    bits += uint64_t(tokens.litlenCounts[s]) * (litlen.lengths[s] + extra);
  }
  for (int s = 0; s < DISTANCE_SYMBOLS; ++s) {
    uint64_t extra = s >= 4 ? uint64_t(s / 2 - 1) : 0;
    bits += uint64_t(tokens.distanceCounts[s]) * (distance.lengths[s] + extra);
  }
  return bits;
}

// The code lengths of both alphabets, run-length coded with the code-length symbols
// (16: repeat the last length 3-6 times, 17: 3-10 zeros, 18: 11-138 zeros).
struct LengthRuns {
  uint8_t symbol[320];
  uint8_t extra[320];
  int count = 0;
  uint32_t frequencies[LENGTH_CODE_SYMBOLS] = {};
  void add(int s, int e) {
    symbol[count] = uint8_t(s), extra[count] = uint8_t(e), ++count;
    ++frequencies[s];
  }
};

void runLengths(const uint8_t* lengths, int total, LengthRuns& runs) {
  for (int i = 0; i < total;) {
    int value = lengths[i], run = 1;
    while (i + run < total && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        int r = std::min(run, 138);
        runs.add(18, r - 11);
        run -= r;
      }
      if (run >= 3) runs.add(17, run - 3), run = 0;
      while (run-- > 0) runs.add(0, 0);
    } else {
      runs.add(value, 0);
      --run;
      while (run >= 3) {
        int r = std::min(run, 6);
        runs.add(16, r - 3);
        run -= r;
      }
      while (run-- > 0) runs.add(value, 0);
    }
  }
}

void writeSymbols(BitWriter& out, const BlockTokens& tokens, const Code& litlen,
                  const Code& distance) {
  // The writer in a local, which the output's byte stores cannot be taken to change.
  BitWriter writer = out;
  // Each literal's code and length in one word (length in the top 16 bits): three
  // literals of at most 15 bits go in one put, and eight when their codes are short.
  uint32_t byteCodes[256];
  for (int b = 0; b < 256; ++b) byteCodes[b] = litlen.bits[b] | uint32_t(litlen.lengths[b]) << 16;
  // Four literals' codes joined (at most 60 bits), their length, and where the third starts.
  struct Four {
    uint64_t bits;
    unsigned length, half;
  };
  auto four = [&](const uint8_t* at) {
    uint32_t a = byteCodes[at[0]], b = byteCodes[at[1]], c = byteCodes[at[2]], d = byteCodes[at[3]];
    unsigned la = a >> 16, ab = la + (b >> 16), abc = ab + (c >> 16);
    return Four{(a & 0xFFFF) | uint64_t(b & 0xFFFF) << la | uint64_t(c & 0xFFFF) << ab |
                    uint64_t(d & 0xFFFF) << abc,
                abc + (d >> 16), ab};
  };
  auto putFour = [&](const Four& f) {
    if (f.length <= 56) {
      writer.put(f.bits, f.length);
    } else {
      writer.put(f.bits & ((uint64_t(1) << f.half) - 1), f.half);
      writer.put(f.bits >> f.half, f.length - f.half);
    }
  };
  const uint8_t* literal = tokens.literals;
  for (size_t k = 0; k < tokens.sequenceCount; ++k) {
    const Sequence& sequence = tokens.sequences[k];
    const uint8_t* end = literal + sequence.literals;
    for (; literal + 8 <= end; literal += 8) {
      Four first = four(literal), second = four(literal + 4);
      if (first.length + second.length <= 56) {
        writer.put(first.bits | second.bits << first.length, first.length + second.length);
      } else {
        putFour(first);
        putFour(second);
      }
    }
    for (; literal + 3 <= end; literal += 3) {
      uint32_t a = byteCodes[literal[0]], b = byteCodes[literal[1]], c = byteCodes[literal[2]];
      unsigned ab = (a >> 16) + (b >> 16);
      writer.put((a & 0xFFFF) | uint64_t(b & 0xFFFF) << (a >> 16) | uint64_t(c & 0xFFFF) << ab,
                 ab + (c >> 16));
    }
    if (literal + 2 == end) {
      uint32_t a = byteCodes[literal[0]], b = byteCodes[literal[1]];
      writer.put((a & 0xFFFF) | uint64_t(b & 0xFFFF) << (a >> 16), (a >> 16) + (b >> 16));
    } else if (literal + 1 == end) {
      writer.put(byteCodes[literal[0]] & 0xFFFF, byteCodes[literal[0]] >> 16);
    }
    literal = end;
    if (sequence.length == 0) continue;
    // The length (at most 15 + 5 bits) and the distance (at most 15 + 13) in one put.
    const LengthCode& length = LENGTH_CODES[sequence.length];
    unsigned lengthBits = litlen.lengths[length.symbol] + length.extraBits;
    unsigned v = sequence.distance - 1u;
    int symbol = distanceSymbol(sequence.distance);
    unsigned extraBits = symbol >= 4 ? unsigned(symbol / 2 - 1) : 0;
    uint64_t extra = v & ((1u << extraBits) - 1);
    writer.put(litlen.bits[length.symbol] | uint64_t(length.extra) << litlen.lengths[length.symbol] |
                   (distance.bits[symbol] | extra << distance.lengths[symbol]) << lengthBits,
               lengthBits + distance.lengths[symbol] + extraBits);
  }
  writer.put(litlen.bits[END_OF_BLOCK], litlen.lengths[END_OF_BLOCK]);
  out = writer;
}

}  // namespace

// The quick rule agrees with the table everywhere.
static_assert([] {
  for (unsigned length = 3; length <= 258; ++length)
    if (lengthSymbol(length) != LENGTH_CODES[length].symbol) return false;
  return true;
}());

void countLiterals(const uint8_t* bytes, size_t count, uint32_t* counts) {
  // Four tables, so that repeated bytes do not wait on one counter's previous increment.
  uint32_t tables[4][256] = {};
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    ++tables[0][word & 0xFF];
    ++tables[1][(word >> 8) & 0xFF];
    ++tables[2][(word >> 16) & 0xFF];
    ++tables[3][(word >> 24) & 0xFF];
    ++tables[0][(word >> 32) & 0xFF];
    ++tables[1][(word >> 40) & 0xFF];
    ++tables[2][(word >> 48) & 0xFF];
    ++tables[3][word >> 56];
  }
  for (; i < count; ++i) ++tables[0][bytes[i]];
  for (int b = 0; b < 256; ++b) counts[b] += tables[0][b] + tables[1][b] + tables[2][b] + tables[3][b];
}

void buildCodeLengths(const uint32_t* frequencies, int count, int maxBits, uint8_t* lengths) {
  std::fill(lengths, lengths + count, 0);
  // Leaves as (frequency, symbol) in one word each, so that they sort as plain numbers:
  // by frequency, then symbol.
  uint64_t leaves[288];
  int n = 0;
  for (int s = 0; s < count; ++s)
    if (frequencies[s]) leaves[n++] = uint64_t(frequencies[s]) << 16 | unsigned(s);
  // One symbol or none still gets a complete code of two one-bit codes.
  for (int s = 0; n < 2; ++s)
    if (!frequencies[s]) leaves[n++] = unsigned(s);
  std::sort(leaves, leaves + n);

  // Huffman's construction with two queues: leaves in frequency order, and inner nodes,
  // which are made in order of weight.
  uint64_t weight[2 * 288];
  int parent[2 * 288];
  for (int i = 0; i < n; ++i) weight[i] = leaves[i] >> 16;
  int nextLeaf = 0, nextInner = n;
  for (int made = n; made < 2 * n - 1; ++made) {
    int pick[2];
    for (int& p : pick) {
      if (nextLeaf < n && (nextInner >= made || weight[nextLeaf] <= weight[nextInner]))
        p = nextLeaf++;
      else
        p = nextInner++;
    }
    weight[made] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = made;
  }
  int depth[2 * 288];
  depth[2 * n - 2] = 0;
  for (int i = 2 * n - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

  // Lengths over the limit are cut to it; then the least frequent codes that can grow do,
  // until the code is no longer over-full, and the most frequent that can shrink do,
  // until it is exactly full.
  int length[288];
  const int64_t full = int64_t(1) << maxBits;
  int64_t kraft = 0;
  for (int i = 0; i < n; ++i) {
    length[i] = std::min(depth[i], maxBits);
    kraft += full >> length[i];
  }
  while (kraft > full)
    for (int i = 0; i < n && kraft > full; ++i)
      if (length[i] < maxBits) kraft -= full >> ++length[i];
  while (kraft < full)
    for (int i = n - 1; i >= 0; --i)
      while (length[i] > 1 && kraft + (full >> length[i]) <= full) kraft += full >> length[i]--;
  for (int i = 0; i < n; ++i) lengths[leaves[i] & 0xFFFF] = uint8_t(length[i]);
}

void writeBlock(BitWriter& writer, const BlockTokens& tokens, bool final) {
  Code litlen{}, distance{};
  buildCodeLengths(tokens.litlenCounts, LITLEN_SYMBOLS, MAX_CODE_BITS, litlen.lengths);
  buildCodeLengths(tokens.distanceCounts, DISTANCE_SYMBOLS, MAX_CODE_BITS, distance.lengths);

  int litlenCount = LITLEN_SYMBOLS, distanceCount = DISTANCE_SYMBOLS;
  while (litlenCount > 257 && !litlen.lengths[litlenCount - 1]) --litlenCount;
  while (distanceCount > 1 && !distance.lengths[distanceCount - 1]) --distanceCount;
  uint8_t all[LITLEN_SYMBOLS + DISTANCE_SYMBOLS];
  std::copy(litlen.lengths, litlen.lengths + litlenCount, all);
  std::copy(distance.lengths, distance.lengths + distanceCount, all + litlenCount);
  LengthRuns runs;
  runLengths(all, litlenCount + distanceCount, runs);
  Code lengthCode{};
  buildCodeLengths(runs.frequencies, LENGTH_CODE_SYMBOLS, MAX_LENGTH_CODE_BITS, lengthCode.lengths);
  assignCodes(lengthCode, LENGTH_CODE_SYMBOLS);
  int lengthCodeCount = LENGTH_CODE_SYMBOLS;
  while (lengthCodeCount > 4 && !lengthCode.lengths[LENGTH_CODE_ORDER[lengthCodeCount - 1]])
    --lengthCodeCount;

  uint64_t dynamicBits = 14 + 3 * uint64_t(lengthCodeCount) + payloadBits(tokens, litlen, distance);
  for (int k = 0; k < runs.count; ++k)
    dynamicBits += lengthCode.lengths[runs.symbol[k]] +
                   (runs.symbol[k] == 16 ? 2 : runs.symbol[k] == 17 ? 3 : runs.symbol[k] == 18 ? 7 : 0);
  Code fixedLitlen{}, fixedDistance{};
  fixedLengths(fixedLitlen, fixedDistance);
  uint64_t fixedBits = payloadBits(tokens, fixedLitlen, fixedDistance);

  if (fixedBits <= dynamicBits) {
    assignCodes(fixedLitlen, 288);
    assignCodes(fixedDistance, 30);
    writer.put((final ? 1 : 0) | 1 << 1, 3);
    writeSymbols(writer, tokens, fixedLitlen, fixedDistance);
    return;
  }
  assignCodes(litlen, LITLEN_SYMBOLS);
  assignCodes(distance, DISTANCE_SYMBOLS);
  writer.put((final ? 1 : 0) | 2 << 1, 3);
  writer.put(uint64_t(litlenCount - 257) | uint64_t(distanceCount - 1) << 5 |
                 uint64_t(lengthCodeCount - 4) << 10,
             14);
  for (int k = 0; k < lengthCodeCount; ++k) writer.put(lengthCode.lengths[LENGTH_CODE_ORDER[k]], 3);
  for (int k = 0; k < runs.count; ++k) {
    int s = runs.symbol[k];
    writer.put(lengthCode.bits[s], lengthCode.lengths[s]);
    if (s == 16) writer.put(runs.extra[k], 2);
    if (s == 17) writer.put(runs.extra[k], 3);
    if (s == 18) writer.put(runs.extra[k], 7);
  }
  writeSymbols(writer, tokens, litlen, distance);
}

void writeEmptyStoredBlock(BitWriter& writer) {
  writer.put(0, 3);  // not final, stored
  writer.align();
  writer.put(0xFFFF0000u, 32);  // length 0 and its complement
}

}  // namespace computer
