// SPDX-License-Identifier: MIT
// Moving selection bytes through pipes: whole, with a reader that is slow or gone, and
// with a writer that never finishes.
#include "computer/platform/kde/selection_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace computer::kde {
namespace {

using namespace std::chrono_literals;

TEST(SelectionIo, LargeContentPassesWholeThroughASlowReader) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = char('a' + i % 26);
  std::optional<std::string> got;
  std::thread reader([&] {
    std::this_thread::sleep_for(50ms);
    got = readWhole(ends[0], std::chrono::steady_clock::now() + 5s);
  });
  EXPECT_TRUE(writeWhole(ends[1], big, 5s));
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
}

TEST(SelectionIo, DrainedOnceTheReaderHasTakenEveryByte) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_TRUE(writeWhole(ends[1], "twelve bytes", 1s));
  EXPECT_FALSE(waitDrained(ends[1], 50ms)) << "nothing read yet";
  std::thread reader([&] {
    std::this_thread::sleep_for(30ms);
    char buffer[16];
    (void)!::read(ends[0], buffer, sizeof buffer);
  });
  EXPECT_TRUE(waitDrained(ends[1], 2s));
  reader.join();
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(SelectionIo, AGoneReaderOrAStuckOneFailsTheWrite) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  EXPECT_FALSE(writeWhole(ends[1], "text", 1s)) << "no reader: no SIGPIPE, just false";
  ::close(ends[1]);

  ASSERT_EQ(::pipe(ends), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(writeWhole(ends[1], std::string(1 << 20, 'y'), 100ms)) << "nobody reads";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(SelectionIo, AWriterThatNeverEndsMissesTheDeadline) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "part", 4), 4);
  EXPECT_FALSE(readWhole(ends[0], std::chrono::steady_clock::now() + 100ms));
  ::close(ends[1]);
  EXPECT_EQ(readWhole(ends[0], std::chrono::steady_clock::now() + 1s), std::string());
  ::close(ends[0]);
}

}  // namespace
}  // namespace computer::kde
