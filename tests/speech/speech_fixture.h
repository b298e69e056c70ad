// A fixture for the speech helper's unit tests: a fresh stand-in system per test, and
// the event lines the core writes captured from the output queue. Test thread only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech/serve/event_line.h"
#include "tests/support/speech_standin.h"

namespace speech::testing {

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    sink_ = std::tmpfile();
    ASSERT_NE(sink_, nullptr);
    std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
    stdoutQueue.sink = sink_;
  }

  void TearDown() override {
    standin::waitForAnswers();
    standin::runMainQueueUntilIdle();
    {
      std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
      stdoutQueue.sink = nullptr;
    }
    std::fclose(sink_);
    standin::reset();
  }

  // Lets permission answers arrive and runs the main queue until nothing is left.
  void settle() {
    standin::waitForAnswers();
    standin::runMainQueueUntilIdle();
  }

  // How many bytes have been written so far; any thread.
  long writtenBytes() {
    std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
    std::fflush(sink_);
    std::fseek(sink_, 0, SEEK_END);
    return std::ftell(sink_);
  }

  // The raw lines written since the last call.
  std::vector<std::string> rawLines() {
    std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
    std::fflush(sink_);
    std::fseek(sink_, 0, SEEK_END);
    long end = std::ftell(sink_);
    std::string text(static_cast<size_t>(end - read_), '\0');
    std::fseek(sink_, read_, SEEK_SET);
    size_t got = std::fread(text.data(), 1, text.size(), sink_);
    text.resize(got);
    read_ += static_cast<long>(got);
    std::fseek(sink_, 0, SEEK_END);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "a line without its line feed";
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The events written since the last call.
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    for (const std::string& line : rawLines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The "type" of every event written since the last call, with the error code after
  // a colon ("error:no-input").
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const nlohmann::json& event : events()) {
      std::string kind = event.value("type", "");
      if (kind == "error") kind += ":" + event.value("code", "");
      out.push_back(kind);
    }
    return out;
  }

  // One supported, available, on-device locale "en-US".
  static void englishOnly() { standin::system().locales = {{"en-US", true, true}}; }

 private:
  std::FILE* sink_ = nullptr;
  long read_ = 0;
};

using Kinds = std::vector<std::string>;

}  // namespace speech::testing
