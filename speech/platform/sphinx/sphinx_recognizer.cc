// Recognisers on Linux: one per installed PocketSphinx model, found by locale. Making a
// recogniser or listing the locales reads directory listings only, never a model.
#include "speech/platform/platform.h"
#include "speech/platform/sphinx/sphinx_model.h"

namespace speech::platform {

std::shared_ptr<Recognizer> makeRecognizer(const std::string& localeId) {
  auto model = findModel(findModels(KESTROVAN_SPHINX_MODELDIR), localeId);
  if (!model) return nullptr;
  return std::make_shared<Recognizer>(Recognizer{localeId, *model});
}

bool recognizerAvailable(const Recognizer& recognizer) {
  return modelReadable(recognizer.model);
}

// All recognition runs in this process: there is nothing else.
bool recognizerSupportsOnDevice(const Recognizer&) { return true; }

std::vector<std::string> supportedLocaleIds() {
  std::vector<std::string> ids;
  for (const auto& model : findModels(KESTROVAN_SPHINX_MODELDIR)) ids.push_back(model.localeId);
  return ids;
}

}  // namespace speech::platform
