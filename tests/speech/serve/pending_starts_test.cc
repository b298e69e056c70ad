// Starts waiting for their permission answers: they begin in the order read whatever
// order the answers come in, and a cancel withdraws them for good.
#include "speech/serve/pending_starts.h"

#include "tests/speech/speech_fixture.h"

namespace speech::testing {
namespace {

class PendingStartsTest : public SpeechTest {
 protected:
  void SetUp() override {
    SpeechTest::SetUp();
    englishOnly();
    standin::system().locales.push_back({"de-DE", true, true});
    session = std::make_shared<SpeechSession>();
  }
  void TearDown() override {
    session.reset();
    SpeechTest::TearDown();
  }

  std::vector<std::string> readyLocales() {
    std::vector<std::string> out;
    for (const nlohmann::json& event : events())
      out.push_back(event.value("type", "") + ":" + event.value("locale", ""));
    return out;
  }

  PendingStarts pending;
  std::shared_ptr<SpeechSession> session;
};

TEST_F(PendingStartsTest, AnswersOutOfOrderBeginTheRunsInTheOrderRead) {
  startRead(pending, 1, "en-US");
  startRead(pending, 2, "de-DE");
  startAnswered(pending, *session, 2, true);
  EXPECT_EQ(readyLocales(), std::vector<std::string>{}) << "the later start waits";
  startAnswered(pending, *session, 1, true);
  EXPECT_EQ(readyLocales(), (std::vector<std::string>{"ready:en-US", "ready:de-DE"}));
  EXPECT_TRUE(pending.waiting.empty());
}

TEST_F(PendingStartsTest, ARefusedStartLetsTheNextOneBegin) {
  startRead(pending, 1, "en-US");
  startRead(pending, 2, "de-DE");
  startAnswered(pending, *session, 2, true);
  startAnswered(pending, *session, 1, false);
  EXPECT_EQ(readyLocales(), std::vector<std::string>{"ready:de-DE"});
}

TEST_F(PendingStartsTest, ACancelWithdrawsEveryWaitingStartForGood) {
  startRead(pending, 1, "en-US");
  stopRead(pending, *session);
  startRead(pending, 2, "de-DE");
  cancelRead(pending, *session);
  EXPECT_EQ(kinds(), Kinds{"stopped"});
  // Late answers for withdrawn starts begin nothing.
  startAnswered(pending, *session, 2, true);
  startAnswered(pending, *session, 1, true);
  EXPECT_EQ(kinds(), Kinds{});
  EXPECT_EQ(standin::engine().starts, 0);
  EXPECT_TRUE(standin::requests().empty());
  // The next start is in line on its own.
  startRead(pending, 3, "en-US");
  startAnswered(pending, *session, 3, true);
  EXPECT_EQ(readyLocales(), std::vector<std::string>{"ready:en-US"});
}

}  // namespace
}  // namespace speech::testing
