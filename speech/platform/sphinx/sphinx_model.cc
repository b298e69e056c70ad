// Model folders, locale matching and the per-model decoder cache.
#include "speech/platform/sphinx/sphinx_model.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

namespace speech::platform {
namespace {

namespace fs = std::filesystem;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool allOf(const std::string& text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](unsigned char c) { return test(c) != 0; });
}

std::string mapChars(std::string text, int (*change)(int)) {
  for (char& c : text) c = static_cast<char>(change(static_cast<unsigned char>(c)));
  return text;
}

// Sorted names of the entries of `folder` that pass `keep`.
std::vector<std::string> entries(const fs::path& folder, bool wantDirectories) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    bool isDirectory = it->is_directory(typeError);
    bool isFile = it->is_regular_file(typeError);
    if (wantDirectories ? isDirectory : isFile) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first name that equals one of `preferred`, else the first that `fits`.
std::optional<std::string> pick(const std::vector<std::string>& names,
                                const std::vector<std::string>& preferred,
                                const std::function<bool(const std::string&)>& fits) {
  for (const auto& want : preferred)
    if (std::find(names.begin(), names.end(), want) != names.end()) return want;
  for (const auto& name : names)
    if (fits(name)) return name;
  return std::nullopt;
}

std::optional<SphinxModel> modelIn(const fs::path& folder) {
  const std::string name = folder.filename().string();
  auto locale = canonicalLocaleId(name);
  if (!locale) return std::nullopt;

  auto acoustic = pick(entries(folder, true), {name}, [&](const std::string& sub) {
    std::error_code error;
    return fs::is_regular_file(folder / sub / "mdef", error);
  });
  const auto files = entries(folder, false);
  auto dictionary = pick(files, {"cmudict-" + name + ".dict", name + ".dict", name + ".dic"},
                         [](const std::string& file) {
                           return endsWith(file, ".dict") || endsWith(file, ".dic");
                         });
  // A phonetic language model (for phoneme decoding) is not a word model.
  auto languageModel = pick(files, {name + ".lm.bin", name + ".lm", name + ".lm.DMP"},
                            [](const std::string& file) {
                              return file.find("phone") == std::string::npos &&
                                     (endsWith(file, ".lm.bin") || endsWith(file, ".lm") ||
                                      endsWith(file, ".DMP"));
                            });
  if (!acoustic || !dictionary || !languageModel) return std::nullopt;
  return SphinxModel{*locale, folder.string(), (folder / *acoustic).string(),
                     (folder / *dictionary).string(), (folder / *languageModel).string()};
}

// One model's decoder, shared by the runs one after another.
struct DecoderSlot {
  std::mutex mutex;
  std::condition_variable released;
  ps_decoder_t* decoder = nullptr;  // loaded on first use, kept for the process
  bool busy = false;
};

DecoderSlot& slotFor(const std::string& folder) {
  static std::mutex registryMutex;
  // Never destroyed: a worker may still hold a decoder while the process exits.
  static auto* slots = new std::map<std::string, std::unique_ptr<DecoderSlot>>();
  std::lock_guard lock(registryMutex);
  auto& slot = (*slots)[folder];
  if (!slot) slot = std::make_unique<DecoderSlot>();
  return *slot;
}

ps_decoder_t* loadDecoder(const SphinxModel& model) {
  silenceSphinxLogging();
  // Live settings. The second (flat lexicon) pass and the lattice best path would cost
  // up to a second at the end of a long utterance; the tree pass alone keeps the final
  // result quick. Capping the active HMMs and words per frame halves the CPU time with
  // the same word error rate on our recordings, so decoding keeps up with the speaker.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(),
                                 "-lm", model.languageModel.c_str(), "-dict",
                                 model.dictionary.c_str(), "-fwdflat", "no", "-bestpath", "no",
                                 "-maxhmmpf", "3000", "-maxwpf", "10", nullptr);
  if (!config) return nullptr;
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  return decoder;
}

}  // namespace

std::optional<std::string> canonicalLocaleId(const std::string& text) {
  std::string id = text.substr(0, text.find_first_of(".@"));
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    size_t end = id.find_first_of("-_", begin);
    parts.push_back(id.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  const std::string& language = parts.front();
  if (language.size() < 2 || language.size() > 3 || !allOf(language, isalpha)) return std::nullopt;
  std::string canonical = mapChars(language, tolower);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string part = parts[i];
    if (part.empty() || !allOf(part, isalnum)) return std::nullopt;
    if (part.size() == 4 && allOf(part, isalpha)) {  // script, such as "Latn"
      part = mapChars(part, tolower);
      part[0] = static_cast<char>(toupper(static_cast<unsigned char>(part[0])));
    } else if ((part.size() == 2 && allOf(part, isalpha)) ||
               (part.size() == 3 && allOf(part, isdigit))) {  // region
      part = mapChars(part, toupper);
    } else {
      part = mapChars(part, tolower);
    }
    canonical += "-" + part;
  }
  return canonical;
}

std::vector<SphinxModel> findModels(const std::string& modelDir) {
  std::vector<SphinxModel> models;
  for (const auto& name : entries(modelDir, true))
    if (auto model = modelIn(fs::path(modelDir) / name)) models.push_back(*model);
  std::sort(models.begin(), models.end(),
            [](const SphinxModel& a, const SphinxModel& b) { return a.localeId < b.localeId; });
  return models;
}

std::optional<SphinxModel> findModel(const std::vector<SphinxModel>& models,
                                     const std::string& localeId) {
  auto wanted = canonicalLocaleId(localeId);
  if (!wanted) return std::nullopt;
  for (const auto& model : models)
    if (model.localeId == *wanted) return model;
  return std::nullopt;
}

bool modelReadable(const SphinxModel& model) {
  for (const char* part : {"mdef", "means", "variances", "transition_matrices"})
    if (access((model.acousticModel + "/" + part).c_str(), R_OK) != 0) return false;
  return access(model.dictionary.c_str(), R_OK) == 0 &&
         access(model.languageModel.c_str(), R_OK) == 0;
}

void silenceSphinxLogging() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

ps_decoder_s* acquireDecoder(const SphinxModel& model, const std::function<bool()>& giveUp) {
  DecoderSlot& slot = slotFor(model.folder);
  std::unique_lock lock(slot.mutex);
  while (slot.busy) {
    if (giveUp()) return nullptr;
    slot.released.wait_for(lock, std::chrono::milliseconds(20));
  }
  slot.busy = true;
  if (!slot.decoder) {
    lock.unlock();
    ps_decoder_t* decoder = loadDecoder(model);
    lock.lock();
    slot.decoder = decoder;
    if (!decoder) {
      slot.busy = false;
      slot.released.notify_all();
      return nullptr;
    }
  }
  return slot.decoder;
}

void releaseDecoder(const SphinxModel& model, ps_decoder_s* decoder) {
  if (!decoder) return;
  DecoderSlot& slot = slotFor(model.folder);
  std::lock_guard lock(slot.mutex);
  slot.busy = false;
  slot.released.notify_all();
}

}  // namespace speech::platform
