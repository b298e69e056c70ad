#include "computer/request_loop.h"

#include <cstdlib>
#include <stdio.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "computer/dispatch.h"

namespace computer {

namespace {

// Deepest nesting of arrays and objects a request may have. Writing a value back (an
// "id") recurses once per level, so the bound keeps the stack safe.
constexpr int MAX_DEPTH = 512;

// White space and line breaks: the separators (Zs, Zl, Zp), the controls from tab to
// carriage return, and NEL.
bool isSpaceOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR;
}

// True when arrays and objects outside strings nest deeper than MAX_DEPTH.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') --depth;
  }
  return false;
}

}  // namespace

std::optional<std::string> readLine(std::FILE* in) {
  char* raw = nullptr;
  size_t capacity = 0;
  ssize_t n = ::getline(&raw, &capacity, in);
  if (n < 0) {
    std::free(raw);
    return std::nullopt;
  }
  std::string line(raw, static_cast<size_t>(n));
  std::free(raw);
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return line;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isSpaceOrNewline(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !isSpaceOrNewline(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::optional<Json> parseRequest(std::string_view line) {
  if (nestsTooDeep(line)) return std::nullopt;
  Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // discarded values land here too
  return value;
}

void serve(std::FILE* in) {
  while (std::optional<std::string> line = readLine(in)) {
    std::string_view text = trimUnicodeSpace(*line);
    if (text.empty()) continue;
    std::optional<Json> request = parseRequest(text);
    line.reset();  // the raw line is not needed while the request is served
    if (!request) {
      fail(std::nullopt, "malformed request");
      continue;
    }
    handle(*request);
  }
}

}  // namespace computer
