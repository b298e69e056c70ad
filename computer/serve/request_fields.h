// Typed reads of optional request keys: a key whose value has another JSON type than
// the one asked for counts as absent. Pure functions; the request is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "computer/serve/response.h"

namespace computer {

// The value of `key` when it is a JSON string.
std::optional<std::string> stringField(const Json& request, const char* key);

// The value of `key` when it is a JSON number (integer or not), as a double.
std::optional<double> numberField(const Json& request, const char* key);

// The value of `key` when it is a JSON number with an integral value that fits a
// signed 64-bit integer: 640 and 640.0 qualify; 640.5, "640", null and 2^63 do not.
std::optional<int64_t> integerField(const Json& request, const char* key);

// True only when `key` holds the JSON value true.
bool isTrue(const Json& request, const char* key);

}  // namespace computer
