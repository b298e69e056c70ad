#include "computer/serve/response.h"

#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace computer {

namespace {

// True when every number in the value is finite; the writer must refuse the others
// rather than print them as null.
bool allFinite(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (v->is_structured())
      for (const Json& child : *v) pending.push_back(&child);
  }
  return true;
}

// Writes every piece in order, in as few calls as the system allows. A descriptor the
// host left non-blocking is waited on when full, so that no line is cut short.
void writeAllPieces(int fd, std::vector<iovec> pieces) {
  size_t first = 0;
  while (first < pieces.size()) {
    const int count = int(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return;  // other write failures are neither detected nor reported
    }
    size_t done = size_t(n);
    while (first < pieces.size() && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (first < pieces.size()) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
}

void writeAll(int fd, const char* data, size_t size) {
  writeAllPieces(fd, {{const_cast<char*>(data), size}});
}

}  // namespace

Json verbatimId(std::string_view text) {
  return Json::binary(std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {

// The response text of `object` with "id" set to the identifier.
std::optional<std::string> withId(Json object, const RequestId& id) {
  if (!id || !id->is_binary()) {
    object["id"] = id ? *id : Json(nullptr);
    return responseText(object);
  }
  object.erase("id");
  std::optional<std::string> text = responseText(object);
  if (!text) return std::nullopt;
  const auto& raw = id->get_binary();
  // The object always holds "ok", so a member follows the id.
  text->insert(1, "\"id\":" + std::string(raw.begin(), raw.end()) + ",");
  return text;
}

}  // namespace

std::optional<std::string> responseText(const Json& object) {
  if (!allFinite(object)) return std::nullopt;
  try {
    return object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

namespace {

void write(std::optional<std::string> text) {
  if (!text) return;
  text->push_back('\n');
  std::fflush(stdout);  // nothing of an earlier line may follow this one
  writeAll(STDOUT_FILENO, text->data(), text->size());
}

}  // namespace

void emit(const Json& object) { write(responseText(object)); }

void ok(const RequestId& id, Json payload) {
  if (!payload.is_object()) payload = Json::object();
  payload["ok"] = true;
  write(withId(std::move(payload), id));
}

namespace {

bool plainByte(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// Texts are checked whole: megabytes of Base64 pass 16 bytes at a time.
bool needsNoEscaping(const std::string& text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
#if defined(__x86_64__)
  // As signed bytes, everything below 0x20 and everything from 0x80 up is less than
  // 0x20; 0x7F and the two that JSON escapes are found by equality.
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F),
                quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i control = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
    __m128i escaped = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    bad = _mm_or_si128(bad, _mm_or_si128(control, escaped));
  }
  if (_mm_movemask_epi8(bad)) return false;
#endif
  for (; i < text.size(); ++i)
    if (!plainByte(bytes[i])) return false;
  return true;
}

}  // namespace

void ok(const RequestId& id, Json payload, std::vector<PlainString> plain) {
  if (!payload.is_object()) payload = Json::object();
  std::vector<const PlainString*> spliced;
  for (PlainString& member : plain) {
    if (needsNoEscaping(member.text)) {
      payload.erase(member.key);
      spliced.push_back(&member);
    } else {
      payload[member.key] = std::move(member.text);
    }
  }
  payload["ok"] = true;
  std::optional<std::string> text = withId(std::move(payload), id);
  if (!text) return;
  // The object's text ends in "}": the plain members go in before it. The line goes
  // out in one system call, so that the host wakes once for it rather than for each
  // piece (a wake-up costs a tenth of a millisecond on a virtual machine).
  text->pop_back();
  std::vector<std::string> heads;
  heads.reserve(spliced.size());
  std::vector<iovec> pieces;
  auto add = [&](const std::string& piece) {
    pieces.push_back({const_cast<char*>(piece.data()), piece.size()});
  };
  add(*text);
  static const std::string QUOTE = "\"", END = "}\n";
  for (const PlainString* member : spliced) {
    std::optional<std::string> key = responseText(Json(member->key));
    if (!key) continue;
    heads.push_back("," + *key + ":\"");
    add(heads.back());
    add(member->text);
    add(QUOTE);
  }
  add(END);
  std::fflush(stdout);  // nothing of an earlier line may follow this one
  writeAllPieces(STDOUT_FILENO, pieces);
}

void fail(const RequestId& id, std::string_view message) {
  Json response = Json::object();
  response["ok"] = false;
  response["error"] = std::string(message);
  write(withId(std::move(response), id));
}

void note(std::string_view message) {
  std::string line = "[kestrovan-computer] ";
  line.append(message);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace computer
