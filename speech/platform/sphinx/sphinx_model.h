// PocketSphinx model folders, their locales, and one decoder per model kept for the process.
// Any thread; a decoder taken with acquireDecoder belongs to its taker until released.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/platform/platform.h"

struct ps_decoder_s;

namespace speech::platform {

// One installed model: its folder and the three parts a decoder needs.
struct SphinxModel {
  std::string localeId;       // canonical form of the folder name, such as "en-US"
  std::string folder;         // the model folder
  std::string acousticModel;  // folder holding mdef, means, variances, ...
  std::string dictionary;     // pronunciation dictionary file
  std::string languageModel;  // n-gram language model file
};

struct Recognizer {
  std::string localeId;  // as the caller gave it
  SphinxModel model;
};

// The models found under `modelDir`, sorted by locale identifier. Reads directory
// listings only; loads nothing.
std::vector<SphinxModel> findModels(const std::string& modelDir);

// The canonical form of a locale identifier or model folder name: "en_us", "EN-us" and
// "en-US" all give "en-US"; a POSIX codeset (".UTF-8") or "@" modifier is dropped.
// nullopt when the text is not a locale identifier.
std::optional<std::string> canonicalLocaleId(const std::string& text);

// The model for a locale among `models`, matched by canonical identifier.
std::optional<SphinxModel> findModel(const std::vector<SphinxModel>& models,
                                     const std::string& localeId);

// Every file of the model can be opened for reading.
bool modelReadable(const SphinxModel& model);

// Switches the decoder library's logging off for the whole process (idempotent).
void silenceSphinxLogging();

// Takes the model's decoder for one run, loading it on first use (slow: call on a
// worker thread). Only one run holds a model's decoder at a time; a second caller waits
// until it is released or `giveUp` returns true (polled). Null when loading failed or
// the caller gave up.
ps_decoder_s* acquireDecoder(const SphinxModel& model, const std::function<bool()>& giveUp);
void releaseDecoder(const SphinxModel& model, ps_decoder_s* decoder);

}  // namespace speech::platform
