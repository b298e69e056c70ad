// Response lines of the computer helper: one compact JSON object per line on standard
// output, flushed at once, and note lines on standard error. Main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace computer {

using Json = nlohmann::json;

// The request identifier: any JSON value, or nothing when the request had no "id".
using RequestId = std::optional<Json>;

// An identifier written back exactly as the host wrote it (`text`, compact JSON): used
// for ids whose numbers the JSON value would round. It is held as a binary value,
// which no parsed request can contain, and the response writers print its text.
Json verbatimId(std::string_view text);

// The compact one-line JSON text of `object`, without the line feed; nullopt when the
// object cannot be serialised (a non-finite number, a string that is not UTF-8).
std::optional<std::string> responseText(const Json& object);

// Writes `object` as one line to standard output and flushes. An object that cannot
// be serialised is dropped without a word.
void emit(const Json& object);

// Builds the success response around `payload` ("id" then "ok" overwrite) and emits it.
void ok(const RequestId& id, Json payload = Json::object());

// A payload string that is large and needs no JSON escaping (Base64 text, say).
struct PlainString {
  std::string key;
  std::string text;
};

// Like ok(id, payload) with the `plain` members added to the payload. A text made only
// of printable ASCII other than quotation mark and backslash is written as it stands,
// sparing the JSON writer's character-by-character pass over megabytes; any other
// text goes through the writer like every member.
void ok(const RequestId& id, Json payload, std::vector<PlainString> plain);

// Builds the failure response {"id", "ok": false, "error"} and emits it.
void fail(const RequestId& id, std::string_view message);

// Writes "[kestrovan-computer] " + message + line feed to standard error, unbuffered.
void note(std::string_view message);

}  // namespace computer
