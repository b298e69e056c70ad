// SPDX-License-Identifier: MIT
#include "computer/image/base64.h"
#include "computer/image/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace computer {

namespace {

constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Whole groups of three bytes from data[i] on become four characters each; returns
// where it stopped (a multiple of 3 from i).
size_t encodeGroups(const uint8_t* data, size_t i, size_t size, char* out) {
  for (; i + 3 <= size; i += 3) {
    uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out[0] = ALPHABET[group >> 18];
    out[1] = ALPHABET[(group >> 12) & 63];
    out[2] = ALPHABET[(group >> 6) & 63];
    out[3] = ALPHABET[group & 63];
    out += 4;
  }
  return i;
}

#if defined(__x86_64__)
// Twelve bytes (four groups) at a time: each group spread over a 32-bit lane, its four
// 6-bit values moved to the lane's four bytes by a masked multiply each, then each
// value turned into its character by adding the offset of its range of the alphabet.
// Reads 16 bytes for every 12 it codes, so it stops 4 bytes short of the end at least;
// returns where it stopped.
__attribute__((target("ssse3"))) size_t encodeSsse3(const uint8_t* data, size_t size,
                                                    char* out) {
  // Lane k holds bytes b, a, c, b of group k (a, b, c in order): as 16-bit words, a:b
  // and b:c.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The first and third values sit in bits 15..10 of a:b and 11..6 of b:c: a high
  // multiply by 2^6 and 2^10 brings them down to bits 5..0 of each word.
  const __m128i highMask = _mm_set1_epi32(0x0FC0FC00);
  const __m128i highShift = _mm_set1_epi32(0x04000040);
  // The second and fourth sit in bits 9..4 of a:b and 5..0 of b:c: a low multiply by
  // 2^4 and 2^8 takes them to bits 13..8 of each word.
  const __m128i lowMask = _mm_set1_epi32(0x003F03F0);
  const __m128i lowShift = _mm_set1_epi32(0x01000010);
  // Ranges: 0-25 'A'.., 26-51 'a'.., 52-61 '0'.., 62 '+', 63 '/'. A value's range
  // number: 13 below 26, else the value minus 51 held at 0 or more (0 for 26-51,
  // 1-10 for the digits, 11 and 12 for the last two); the table gives each its offset.
  const __m128i offsets = _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65,
                                        0, 0);
  const __m128i fiftyOne = _mm_set1_epi8(51), twentySix = _mm_set1_epi8(26),
                thirteen = _mm_set1_epi8(13);
  size_t i = 0;
  for (; i + 16 <= size; i += 12, out += 16) {
    __m128i lanes = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), spread);
    __m128i values = _mm_or_si128(_mm_mulhi_epu16(_mm_and_si128(lanes, highMask), highShift),
                                  _mm_mullo_epi16(_mm_and_si128(lanes, lowMask), lowShift));
    __m128i range = _mm_or_si128(_mm_subs_epu8(values, fiftyOne),
                                 _mm_and_si128(_mm_cmpgt_epi8(twentySix, values), thirteen));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range)));
  }
  return i;
}
#endif

}  // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
  std::string text((size + 2) / 3 * 4, '=');
  char* out = text.data();
  size_t i = 0;
#if defined(__x86_64__)
  if (cpuFeatures().ssse3) i = encodeSsse3(data, size, out);
#endif
  i = encodeGroups(data, i, size, out + i / 3 * 4);
  out += i / 3 * 4;
  // One or two bytes left: two or three characters, the rest stays "=".
  if (size - i == 1) {
    uint32_t group = uint32_t(data[i]) << 16;
    out[0] = ALPHABET[group >> 18];
    out[1] = ALPHABET[(group >> 12) & 63];
  } else if (size - i == 2) {
    uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out[0] = ALPHABET[group >> 18];
    out[1] = ALPHABET[(group >> 12) & 63];
    out[2] = ALPHABET[(group >> 6) & 63];
  }
  return text;
}

}  // namespace computer
