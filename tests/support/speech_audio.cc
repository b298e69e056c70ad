// SPDX-License-Identifier: MIT
// Test audio from files and from flite.
#include "tests/support/speech_audio.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

uint32_t little32(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

std::vector<int16_t> samplesOf(const std::string& bytes, size_t begin, size_t size) {
  std::vector<int16_t> samples(size / 2);
  std::memcpy(samples.data(), bytes.data() + begin, samples.size() * 2);
  return samples;
}

}  // namespace

std::string sphinxTestData() { return "/usr/share/pocketsphinx/test/data"; }

std::vector<int16_t> readAudio(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0)
    return samplesOf(bytes, 0, bytes.size());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = little32(bytes, at + 4);
    if (bytes.compare(at, 4, "fmt ") == 0) {
      uint16_t channels = static_cast<uint8_t>(bytes[at + 10]) | static_cast<uint8_t>(bytes[at + 11]) << 8;
      uint32_t rate = little32(bytes, at + 12);
      if (channels != 1 || rate != 16000) throw std::runtime_error(path + " is not 16 kHz mono");
    }
    if (bytes.compare(at, 4, "data") == 0)
      return samplesOf(bytes, at + 8, std::min<size_t>(size, bytes.size() - at - 8));
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error(path + " has no audio");
}

Recording goForward() {
  return {"goforward", readAudio(sphinxTestData() + "/goforward.raw"), "go forward ten meters"};
}

std::vector<Recording> librivox() {
  const std::string folder = sphinxTestData() + "/librivox";
  std::ifstream transcription(folder + "/transcription");
  std::vector<Recording> recordings;
  std::string line;
  while (std::getline(transcription, line)) {
    // "<s> words </s> (name)"
    size_t open = line.rfind('(');
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream in(line.substr(0, open));
    std::string word, words;
    while (in >> word)
      if (word != "<s>" && word != "</s>") words += (words.empty() ? "" : " ") + word;
    recordings.push_back({name, readAudio(folder + "/" + name + ".wav"), words});
  }
  return recordings;
}

Recording synthesised(const std::string& words) {
  char path[] = "/tmp/kestrovan-flite-XXXXXX.wav";
  int fd = mkstemps(path, 4);
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  close(fd);
  std::string command = "flite -voice kal16 -t '" + words + "' -o " + path + " 2>/dev/null";
  int status = std::system(command.c_str());
  std::vector<int16_t> samples;
  try {
    if (status != 0) throw std::runtime_error("flite failed");
    samples = readAudio(path);
  } catch (...) {
    unlink(path);
    throw;
  }
  unlink(path);
  return {"flite", samples, words};
}

std::vector<int16_t> silence(double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * 16000));
}

}  // namespace testing_support
