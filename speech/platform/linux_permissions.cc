// SPDX-License-Identifier: MIT
// Permissions on Linux: there is no speech-recognition or microphone permission to ask
// for, so both are granted; answers come on a thread of their own, as they would from a
// permission service. The handlers own everything they touch.
#include <thread>
#include <utility>

#include "speech/platform/platform.h"

namespace speech::platform {

namespace {

constexpr int STATUS_AUTHORIZED = 3;

}  // namespace

int authorizationStatus() { return STATUS_AUTHORIZED; }

void requestAuthorization(std::function<void(int status)> handler) {
  std::thread([handler = std::move(handler)] { handler(STATUS_AUTHORIZED); }).detach();
}

void requestMicrophoneAccess(std::function<void(bool granted)> handler) {
  std::thread([handler = std::move(handler)] { handler(true); }).detach();
}

}  // namespace speech::platform
