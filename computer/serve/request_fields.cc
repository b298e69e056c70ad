#include "computer/serve/request_fields.h"

#include <cmath>

namespace computer {

namespace {

const Json* find(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> stringField(const Json& request, const char* key) {
  const Json* v = find(request, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> numberField(const Json& request, const char* key) {
  const Json* v = find(request, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> integerField(const Json& request, const char* key) {
  const Json* v = find(request, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  double d = v->get<double>();
  // 2^63 itself is representable as a double but not as int64_t.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<int64_t>(d);
}

bool isTrue(const Json& request, const char* key) {
  const Json* v = find(request, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace computer
