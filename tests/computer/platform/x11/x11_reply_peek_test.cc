#include "computer/platform/x11/x11_reply_peek.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using computer::x11::answeredInOrder;

// Packets as a server writes them, in this machine's byte order.
std::vector<uint8_t> packet(uint8_t type, uint16_t sequence, uint32_t extraWords = 0) {
  std::vector<uint8_t> bytes(32 + 4 * size_t(extraWords), 0xAB);
  bytes[0] = type;
  std::memcpy(&bytes[2], &sequence, 2);
  std::memcpy(&bytes[4], &extraWords, 4);
  return bytes;
}
std::vector<uint8_t> reply(uint16_t sequence, uint32_t extraWords = 0) {
  return packet(1, sequence, extraWords);
}
std::vector<uint8_t> error(uint16_t sequence) { return packet(0, sequence); }
std::vector<uint8_t> event(uint8_t type, uint16_t sequence) {
  auto bytes = packet(type, sequence);
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;  // an event's own fields, not a length
  return bytes;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> packets) {
  std::vector<uint8_t> all;
  for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(X11Answers, CountsRepliesInOrderUpToTheFirstThatIsNotTheNext) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t first;
    size_t count;
    size_t answered;
  } cases[] = {
      {"nothing yet", {}, 100, 8, 0},
      {"three of eight", joined({reply(100), reply(101), reply(102)}), 100, 8, 3},
      {"all, more bytes after", joined({reply(7), reply(8), reply(9)}), 7, 2, 2},
      {"events between are passed over",
       joined({reply(100), event(34, 100), event(11, 0), reply(101)}), 100, 8, 2},
      {"a generic event's length is skipped",
       joined({packet(35, 100, 3), reply(100)}), 100, 8, 1},
      {"an error for the next stops the count",
       joined({reply(100), error(101), reply(102)}), 100, 8, 1},
      {"an error for an earlier request is passed over",
       joined({error(90), reply(100)}), 100, 8, 1},
      {"a reply to another request stops the count", joined({reply(55), reply(100)}), 100, 8, 0},
      {"out of order stops the count", joined({reply(100), reply(102)}), 100, 8, 1},
      {"the sequence wraps at 16 bits", joined({reply(0xFFFF), reply(0), reply(1)}), 0xFFFF, 3, 3},
      {"a reply with data is skipped whole",
       joined({reply(100, 2), reply(101)}), 100, 8, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answeredInOrder(c.bytes.data(), c.bytes.size(), c.first, c.count), c.answered)
        << c.name;
}

TEST(X11Answers, APacketNotYetWholeIsNotCounted) {
  auto bytes = joined({reply(100), reply(101, 4)});
  for (size_t cut : {size_t(31), size_t(32), size_t(40), size_t(63), bytes.size() - 1})
    EXPECT_EQ(answeredInOrder(bytes.data(), cut, 100, 8), cut >= 32 ? 1u : 0u) << cut;
  EXPECT_EQ(answeredInOrder(bytes.data(), bytes.size(), 100, 8), 2u);
  // A length that reaches past what was read ends the count there, however long.
  auto huge = reply(100);
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
  EXPECT_EQ(answeredInOrder(huge.data(), huge.size(), 100, 8), 0u);
}

}  // namespace
