// SPDX-License-Identifier: MIT
// Test audio: recorded speech from the installed PocketSphinx test data and phrases
// synthesised with flite, as 16 kHz mono signed 16-bit samples. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Recording {
  std::string name;
  std::vector<int16_t> samples;  // 16 kHz mono
  std::string words;             // what is said, lower case
};

// The folder of the PocketSphinx test data.
std::string sphinxTestData();

// Reads a 16 kHz mono 16-bit WAV file, or a headerless .raw file of the same format.
// Throws std::runtime_error when it cannot.
std::vector<int16_t> readAudio(const std::string& path);

// The "go forward ten meters" recording of the test data.
Recording goForward();
// The five read sentences of the test data with their transcriptions.
std::vector<Recording> librivox();
// A phrase spoken by flite's kal16 voice. Throws when flite fails.
Recording synthesised(const std::string& words);

// `seconds` of silence.
std::vector<int16_t> silence(double seconds);

}  // namespace testing_support
