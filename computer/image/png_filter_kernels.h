// The screen coder's per-strip kernels: a row's "up" filter and the marks of bytes equal
// to the byte three before, each in the widest form the processor runs. Any thread; pure, over the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace computer {

// `width` pixels of a row as RGB bytes minus those of the row above (none: minus 0),
// from 32-bit pixels in blue-green-red or red-green-blue order. May write up to 4 bytes
// past the end.
using FilterRow = void (*)(const uint8_t* line, const uint8_t* above, size_t width, bool bgrx,
                           uint8_t* out);

// Sets bit i of `bits` when data[i] == data[i - 3], for i < count (data[-3..-1] readable,
// as are 64 bytes past the end); the bits past count and two more words are cleared.
using MarkRepeats = void (*)(const uint8_t* data, size_t count, uint64_t* bits);

struct RowKernels {
  FilterRow filterRow;
  MarkRepeats markRepeats;
};

// The fastest kernels this processor has (SSSE3 and AVX2 where present).
RowKernels pickRowKernels();

}  // namespace computer
