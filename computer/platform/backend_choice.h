// Picks the program's backend from an ordered list of candidates, one per desktop, each
// with cheap probes of the environment. Main thread, once at start; the lists are
// constants and the chosen backend belongs to the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "computer/platform/backend.h"

namespace computer::platform {

// The environment variables a probe may read: a set, non-empty value or nothing.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> processEnvironment(const char* name);

struct Candidate {
  std::string_view name;   // what KESTROVAN_BACKEND names it by
  std::string_view alias;  // an older name that also forces it; empty for none
  // This desktop's session is here and offers what the backend needs. May reach the
  // desktop (a bus or display connection), so it is asked only in list order.
  bool (*usable)(const Environment& env);
  // The desktop's variable is set, though usable() said no: taken when no candidate is
  // usable, because such a backend still reports what it can (its displays).
  bool (*present)(const Environment& env);
  std::unique_ptr<Backend> (*make)();
};

// The backend to run: the candidate KESTROVAN_BACKEND names (name or alias, exact);
// else the first usable one; else the first present one; else the last of the list,
// which then reports no display. nullptr only for an empty list.
const Candidate* chooseBackend(std::span<const Candidate> candidates, const Environment& env);

// The program's candidates, in the order they are tried (candidates.cc).
std::span<const Candidate> desktopCandidates();

}  // namespace computer::platform
