#include "computer/ops/grants.h"

#include "computer/ops/displays.h"
#include "computer/serve/request_fields.h"

namespace computer {

bool screenGranted(platform::Backend& backend) { return backend.screenCaptureGranted(); }

void requestScreenAccess(platform::Backend& backend) { backend.requestScreenCapture(); }

bool inputGranted(platform::Backend& backend, bool prompt) {
  return backend.accessibilityTrusted(prompt);
}

bool secureInputActive(platform::Backend& backend) { return backend.secureInputEnabled(); }

Json grantsJSON(platform::Backend& backend, bool prompt) {
  Json report = Json::object();
  report["screen"] = screenGranted(backend);
  report["input"] = inputGranted(backend, prompt);
  report["secureInput"] = secureInputActive(backend);
  if (std::optional<int32_t> pid = backend.frontmostProcessId())
    report["frontmostPid"] = static_cast<int64_t>(*pid);
  return report;
}

void grantsOp(platform::Backend& backend, const Json& request, const RequestId& id) {
  bool prompt = isTrue(request, "prompt");
  if (prompt && !screenGranted(backend)) requestScreenAccess(backend);
  ok(id, Json{{"grants", grantsJSON(backend, prompt)}});
}

void grantsMode(platform::Backend& backend, bool prompt) {
  if (prompt && !screenGranted(backend)) requestScreenAccess(backend);
  Json line = Json::object();
  line["ok"] = true;
  line["grants"] = grantsJSON(backend, prompt);
  Json displays = Json::array();
  for (const DisplayInfo& display : activeDisplays(backend)) displays.push_back(display.json());
  line["displays"] = std::move(displays);
  emit(line);
}

}  // namespace computer
