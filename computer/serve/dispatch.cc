#include "computer/serve/dispatch.h"

#include <exception>
#include <string>

#include "computer/ops/capture.h"
#include "computer/ops/displays.h"
#include "computer/ops/grants.h"
#include "computer/platform/helper_error.h"
#include "computer/ops/keyboard.h"
#include "computer/ops/pointer.h"

namespace computer {

namespace {

// Compared in this order, exactly and case-sensitively.
constexpr Op OPS[] = {
    {"displays", displaysOp},
    {"grants", grantsOp},
    {"capture", captureOp},
    {"pointer", pointerOp},
    {"key", keyOp},
};

}  // namespace

void handle(platform::Backend& backend, const Json& request) {
  RequestId id;
  if (auto it = request.find("id"); it != request.end()) id = *it;

  std::string op;
  if (auto it = request.find("op"); it != request.end() && it->is_string())
    op = it->get<std::string>();

  for (const Op& entry : OPS) {
    if (op != entry.name) continue;
    try {
      entry.handler(backend, request, id);
    } catch (const HelperError& error) {
      fail(id, error.message());
    } catch (const std::exception& error) {
      fail(id, error.what());
    } catch (...) {
      fail(id, "unknown error");
    }
    return;
  }
  fail(id, "unknown op \"" + op + "\"");
}

}  // namespace computer
