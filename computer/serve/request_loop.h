// The serving loop: reads request lines from standard input, parses each and hands it
// to the dispatcher, until standard input ends. Main thread only.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

// Reads one line of any length without its terminator (LF or CR LF); a last line
// without a terminator is still returned. nullopt at the end of input.
std::optional<std::string> readLine(std::FILE* in);

// `text` without the Unicode white space and line breaks at both ends. Bytes that are
// not valid UTF-8 are never trimmed.
std::string_view trimUnicodeSpace(std::string_view text);

// The object parsed from one trimmed request line; nullopt when the line is not valid
// UTF-8 JSON text whose top level is an object, or nests deeper than the reader allows.
std::optional<Json> parseRequest(std::string_view line);

// Serves requests from `in` until it ends.
void serve(platform::Backend& backend, std::FILE* in);

}  // namespace computer
