// Which of a run of X requests the server has answered, told from bytes peeked off the
// connection's socket, without the X library. Any thread; the bytes are only read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace computer::x11 {

// How many of `count` requests, whose sequence numbers run on from `firstSequence`
// (its low 16 bits, as they go over the wire), have their replies among `bytes`: the
// packets the server has written and no one has read yet, from a packet's start. Only
// replies in order count: the count stops at an error for the next request, at a
// reply to any other, and at a packet cut off. Events in between are passed over.
size_t answeredInOrder(const uint8_t* bytes, size_t size, uint16_t firstSequence, size_t count);

}  // namespace computer::x11
