// SPDX-License-Identifier: MIT
#include "speech/capability.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "speech/platform/platform.h"

namespace speech {

namespace {

// The name of this backend's platform in the report.
constexpr const char* PLATFORM_NAME = "linux";

// std::string compares by char, which may be signed; byte order needs unsigned bytes.
bool byteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

}  // namespace

std::string authStatusName(int status) {
  switch (status) {
    case 0: return "notDetermined";
    case 1: return "denied";
    case 2: return "restricted";
    case 3: return "authorized";
    default: return "unknown";
  }
}

Json capabilityPayload(const std::string& locale) {
  std::shared_ptr<platform::Recognizer> recognizer = platform::makeRecognizer(locale);

  std::vector<std::string> supported = platform::supportedLocaleIds();
  std::sort(supported.begin(), supported.end(), byteLess);

  std::vector<std::string> onDevice;
  for (const std::string& id : supported) {
    std::shared_ptr<platform::Recognizer> each = platform::makeRecognizer(id);
    if (each && platform::recognizerSupportsOnDevice(*each)) onDevice.push_back(id);
  }

  int status = platform::authorizationStatus();
  bool available = recognizer && platform::recognizerAvailable(*recognizer);
  bool onDeviceHere = recognizer && platform::recognizerSupportsOnDevice(*recognizer);

  Json report = Json::object();
  report["type"] = "capability";
  report["platform"] = PLATFORM_NAME;
  report["locale"] = locale;
  report["available"] = available;
  report["onDevice"] = onDeviceHere;
  report["authStatus"] = authStatusName(status);
  report["onDeviceLocales"] = onDevice;
  report["supportedLocales"] = supported;
  return report;
}

}  // namespace speech
