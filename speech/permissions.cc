#include "speech/permissions.h"

#include <utility>

#include "speech/serve/event_line.h"
#include "speech/serve/failure.h"
#include "speech/platform/platform.h"

namespace speech {

namespace {

constexpr int STATUS_AUTHORIZED = 3;

void refuse(const Failure& failure, const std::function<void(bool)>& completion) {
  emitError(failure.code, failure.message);
  completion(false);
}

}  // namespace

void ensureAuthorized(std::function<void(bool granted)> completion) {
  platform::requestAuthorization([completion = std::move(completion)](int status) mutable {
    if (status != STATUS_AUTHORIZED) {
      refuse(notAuthorized(), completion);
      return;
    }
    platform::requestMicrophoneAccess([completion = std::move(completion)](bool granted) {
      if (!granted) {
        refuse(noMicPermission(), completion);
        return;
      }
      completion(true);
    });
  });
}

}  // namespace speech
