// SPDX-License-Identifier: MIT
#include "computer/serve/request_loop.h"

#include <cstdlib>
#include <stdio.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/json_nesting.h"
#include "computer/serve/dispatch.h"
#include "computer/serve/stop_signals.h"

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

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string token that starts at `at` (a quotation mark), past its closing
// quotation mark. The text is known to be valid JSON.
size_t stringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return text.size();
}

// The end of the value that starts at `at`, in valid JSON text.
size_t valueEnd(std::string_view text, size_t at) {
  if (text[at] == '"') return stringEnd(text, at);
  if (text[at] != '{' && text[at] != '[') {
    size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !isJsonSpace(text[i]))
      ++i;
    return i;
  }
  int depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') i = stringEnd(text, i) - 1;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
  }
  return text.size();
}

// The text of the last top-level member named "id" of a valid JSON object, without
// the white space between its tokens; nullopt when the object has none.
std::optional<std::string> idText(std::string_view object) {
  std::optional<std::string_view> found;
  size_t i = object.find('{') + 1;
  for (;;) {
    while (i < object.size() && (isJsonSpace(object[i]) || object[i] == ',')) ++i;
    if (i >= object.size() || object[i] != '"') break;
    size_t keyEnd = stringEnd(object, i);
    std::string_view key = object.substr(i, keyEnd - i);
    i = object.find(':', keyEnd) + 1;
    while (i < object.size() && isJsonSpace(object[i])) ++i;
    size_t end = valueEnd(object, i);
    // Keys may be written with escapes ("\u0069d"): compare the decoded key.
    if (key == "\"id\"" || (key.find('\\') != std::string_view::npos &&
                             Json::parse(key, nullptr, false) == "id"))
      found = object.substr(i, end - i);
    i = end;
  }
  if (!found) return std::nullopt;
  std::string compact;
  for (size_t k = 0; k < found->size(); ++k) {
    if ((*found)[k] == '"') {
      size_t end = stringEnd(*found, k);
      compact.append(found->substr(k, end - k));
      k = end - 1;
    } else if (!isJsonSpace((*found)[k])) {
      compact.push_back((*found)[k]);
    }
  }
  return compact;
}

bool holdsNumber(const Json& value) {
  if (value.is_number()) return true;
  if (value.is_structured())
    for (const Json& child : value)
      if (holdsNumber(child)) return true;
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
  // A NUL byte is never valid JSON text, but the reader takes it for the end of the
  // input and would serve whatever came before it.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  if (kestrovan::nestsTooDeep(line, MAX_DEPTH)) return std::nullopt;
  Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // discarded values land here too
  // A number of the id that the JSON value cannot hold exactly (an integer beyond
  // 64 bits, a long fraction) would come back rounded: keep the host's own text.
  if (auto id = value.find("id"); id != value.end() && holdsNumber(*id)) {
    std::optional<std::string> text = idText(line);
    if (text && *text != id->dump()) *id = verbatimId(*text);
  }
  return value;
}

void serve(platform::Backend& backend, std::FILE* in) {
  for (;;) {
    if (stopRequested()) finishStop(backend);
    waitingForRequest(backend, true);
    std::optional<std::string> line = readLine(in);
    waitingForRequest(backend, false);
    if (!line) break;
    std::string_view text = trimUnicodeSpace(*line);
    if (text.empty()) continue;
    std::optional<Json> request = parseRequest(text);
    line.reset();  // the raw line is not needed while the request is served
    if (!request) {
      fail(std::nullopt, "malformed request");
      continue;
    }
    backend.beginRequest();
    handle(backend, *request);
    backend.endRequest();
  }
  if (stopRequested()) finishStop(backend);
}

}  // namespace computer
