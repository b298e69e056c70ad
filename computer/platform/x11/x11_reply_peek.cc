#include "computer/platform/x11/x11_reply_peek.h"

#include <cstring>

namespace computer::x11 {

namespace {

constexpr uint8_t ERROR_PACKET = 0;
constexpr uint8_t REPLY_PACKET = 1;
constexpr uint8_t GENERIC_EVENT = 35;  // the one event that, like a reply, carries a length
constexpr size_t PACKET_BYTES = 32;

// The fields are in the client's own byte order, which is this machine's.
uint16_t sequenceOf(const uint8_t* packet) {
  uint16_t value;
  std::memcpy(&value, packet + 2, 2);
  return value;
}

size_t packetSize(const uint8_t* packet) {
  const uint8_t type = packet[0] & 0x7f;  // the top bit marks an event sent by a client
  if (packet[0] != REPLY_PACKET && type != GENERIC_EVENT) return PACKET_BYTES;
  uint32_t words;
  std::memcpy(&words, packet + 4, 4);
  return PACKET_BYTES + 4 * size_t(words);
}

}  // namespace

size_t answeredInOrder(const uint8_t* bytes, size_t size, uint16_t firstSequence, size_t count) {
  size_t answered = 0;
  size_t at = 0;
  while (answered < count && size - at >= PACKET_BYTES) {
    const uint8_t* packet = bytes + at;
    const size_t length = packetSize(packet);
    if (length > size - at) break;
    const uint16_t expected = uint16_t(firstSequence + answered);
    if (packet[0] == REPLY_PACKET) {
      if (sequenceOf(packet) != expected) break;
      ++answered;
    } else if (packet[0] == ERROR_PACKET && sequenceOf(packet) == expected) {
      break;
    }
    at += length;
  }
  return answered;
}

}  // namespace computer::x11
