// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Pure function,
// any thread; the caller owns the returned text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace computer {

// The Base64 text of `size` bytes at `data`. Throws std::bad_alloc when the text's
// memory cannot be had.
std::string base64Encode(const uint8_t* data, size_t size);

}  // namespace computer
