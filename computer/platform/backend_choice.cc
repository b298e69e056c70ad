#include "computer/platform/backend_choice.h"

#include <cstdlib>

namespace computer::platform {

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

const Candidate* chooseBackend(std::span<const Candidate> candidates, const Environment& env) {
  if (candidates.empty()) return nullptr;
  if (std::optional<std::string> forced = env("KESTROVAN_BACKEND")) {
    for (const Candidate& c : candidates)
      if (*forced == c.name || (!c.alias.empty() && *forced == c.alias)) return &c;
  }
  for (const Candidate& c : candidates)
    if (c.usable(env)) return &c;
  for (const Candidate& c : candidates)
    if (c.present(env)) return &c;
  return &candidates.back();
}

}  // namespace computer::platform
