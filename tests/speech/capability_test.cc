// SPDX-License-Identifier: MIT
// The preflight's order of checks and the capability report's keys, values and order.
#include "speech/capability.h"
#include "speech/session.h"
#include "tests/speech/speech_fixture.h"

namespace speech::testing {
namespace {

using Capability = SpeechTest;

TEST_F(Capability, PreflightTakesTheFirstFailingCheck) {
  standin::system().locales = {
      {"en-US", true, true},
      {"de-DE", false, false},  // unavailable and not on-device: unavailable wins
      {"fr-FR", true, false},
      {"it-IT", false, true},
  };
  struct Case {
    std::string locale;
    std::optional<Failure> expected;
  };
  const std::vector<Case> cases = {
      {"en-US", std::nullopt},
      {"en_us", std::nullopt},  // the same locale, spelt another way
      {"xx-YY", Failure{"no-recognizer", "No speech recognizer for locale xx-YY."}},
      {"", Failure{"no-recognizer", "No speech recognizer for locale ."}},
      {"\"q\"", Failure{"no-recognizer", "No speech recognizer for locale \"q\"."}},
      {"de-DE", Failure{"recognizer-unavailable",
                        "The speech recognizer is not available right now."}},
      {"it-IT", Failure{"recognizer-unavailable",
                        "The speech recognizer is not available right now."}},
      {"fr_fr", Failure{"no-on-device",
                        "On-device recognition has no assets for fr_fr. Enable Dictation in "
                        "System Settings to download them."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpeechSession::preflight(c.locale), c.expected) << c.locale;
  }
  EXPECT_TRUE(rawLines().empty()) << "the preflight writes nothing itself";
}

TEST_F(Capability, ReportHasEightKeysAndSortedArrays) {
  standin::system().locales = {
      {"zh-CN", true, false}, {"en-US", true, true}, {"de-DE", false, true},
      {"en-GB", true, true},  {"ab", true, false},   {"En-AU", true, true},
  };
  standin::system().authorizationStatus = 0;
  Json report = capabilityPayload("en_US");
  ASSERT_EQ(report.size(), 8u) << report.dump();
  EXPECT_EQ(report["type"], "capability");
  EXPECT_EQ(report["platform"], "linux");
  EXPECT_EQ(report["locale"], "en_US") << "echoed exactly as asked";
  EXPECT_EQ(report["available"], Json(true));
  EXPECT_EQ(report["onDevice"], Json(true));
  EXPECT_EQ(report["authStatus"], "notDetermined");
  // Byte order: upper case before lower case.
  EXPECT_EQ(report["supportedLocales"],
            Json({"En-AU", "ab", "de-DE", "en-GB", "en-US", "zh-CN"}));
  EXPECT_EQ(report["onDeviceLocales"], Json({"En-AU", "de-DE", "en-GB", "en-US"}));
  EXPECT_EQ(standin::system().authorizationRequests, 0) << "a report never asks";
}

TEST_F(Capability, ReportForALocaleWithoutRecogniser) {
  standin::system().locales = {{"en-US", true, true}};
  standin::system().unlisted = {{"pt-BR", false, true}};
  Json report = capabilityPayload("xx-YY");
  EXPECT_EQ(report["available"], Json(false));
  EXPECT_EQ(report["onDevice"], Json(false));
  EXPECT_EQ(report["locale"], "xx-YY");
  EXPECT_EQ(report["supportedLocales"], Json({"en-US"}));
  EXPECT_EQ(report["onDeviceLocales"], Json({"en-US"}));

  Json unlisted = capabilityPayload("pt-BR");
  EXPECT_EQ(unlisted["available"], Json(false));
  EXPECT_EQ(unlisted["onDevice"], Json(true));

  standin::system().locales.clear();
  Json empty = capabilityPayload("en-US");
  EXPECT_EQ(empty["supportedLocales"], Json::array());
  EXPECT_EQ(empty["onDeviceLocales"], Json::array());
}

TEST_F(Capability, AuthStatusNames) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "notDetermined"}, {1, "denied"}, {2, "restricted"},
      {3, "authorized"},    {4, "unknown"}, {-1, "unknown"},
  };
  for (const auto& [status, name] : cases) {
    standin::system().authorizationStatus = status;
    EXPECT_EQ(capabilityPayload("en-US")["authStatus"], name) << status;
  }
}

}  // namespace
}  // namespace speech::testing
