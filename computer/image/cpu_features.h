// SPDX-License-Identifier: MIT
// The processor's vector extensions beyond the x86-64 baseline (SSE2, always there), read
// once and then constant; any thread. Hand-written kernels choose by these flags.
#pragma once

namespace computer {

struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512vbmi = false;  // with AVX-512 BW, which its byte shuffles need
};

// Loops the compiler vectorizes on its own are built twice instead (KESTROVAN_WIDE_VARIANTS
// in scale_rows.h), and the loader picks the copy.
const CpuFeatures& cpuFeatures();

}  // namespace computer
