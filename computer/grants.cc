#include "computer/grants.h"

#include "computer/displays.h"
#include "computer/platform/platform.h"
#include "computer/request_fields.h"

namespace computer {

bool screenGranted() { return platform::screenCaptureGranted(); }

void requestScreenAccess() { platform::requestScreenCapture(); }

bool inputGranted(bool prompt) { return platform::accessibilityTrusted(prompt); }

bool secureInputActive() { return platform::secureInputEnabled(); }

Json grantsJSON(bool prompt) {
  Json report = Json::object();
  report["screen"] = screenGranted();
  report["input"] = inputGranted(prompt);
  report["secureInput"] = secureInputActive();
  if (std::optional<int32_t> pid = platform::frontmostProcessId())
    report["frontmostPid"] = static_cast<int64_t>(*pid);
  return report;
}

void grantsOp(const Json& request, const RequestId& id) {
  bool prompt = isTrue(request, "prompt");
  if (prompt && !screenGranted()) requestScreenAccess();
  ok(id, Json{{"grants", grantsJSON(prompt)}});
}

void grantsMode(bool prompt) {
  if (prompt && !screenGranted()) requestScreenAccess();
  Json line = Json::object();
  line["ok"] = true;
  line["grants"] = grantsJSON(prompt);
  Json displays = Json::array();
  for (const DisplayInfo& display : activeDisplays()) displays.push_back(display.json());
  line["displays"] = std::move(displays);
  emit(line);
}

}  // namespace computer
