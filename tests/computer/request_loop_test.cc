#include "computer/request_loop.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "computer/platform/standin.h"

namespace computer {
namespace {

TEST(RequestLoopTest, TrimsUnicodeSpaceAndLineBreaks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  {}\t", "{}"},
      {"\r\n{}\r", "{}"},
      {"\xC2\xA0{}\xE2\x80\xA8", "{}"},   // no-break space, line separator
      {"\xE3\x80\x80{}\xC2\x85", "{}"},   // ideographic space, NEL
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},  // zero-width space is not white space
      {" \xff ", "\xff"},                 // invalid bytes stay
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.out) << c.in;
}

TEST(RequestLoopTest, ParsesOnlyObjects) {
  EXPECT_TRUE(parseRequest("{\"op\":\"x\"}"));
  EXPECT_TRUE(parseRequest("{}"));
  for (const char* bad : {"[]", "7", "\"s\"", "null", "{", "{\"a\":1}{}", "{'a':1}",
                          "{\"a\":\"\xff\"}", "{\"a\":NaN}"})
    EXPECT_FALSE(parseRequest(bad)) << bad;
}

TEST(RequestLoopTest, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep(200000, '[');
  EXPECT_FALSE(parseRequest(deep));
  std::string closed = "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parseRequest(closed));
  std::string fine = "{\"id\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(parseRequest(fine));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseRequest("{\"id\":\"" + deep + "\\\"\"}"));
}

TEST(RequestLoopTest, ReadsLinesOfAnyLengthAndEveryTerminator) {
  std::string big(300000, 'x');
  std::string input = "a\r\nb\n" + big + "\nlast";
  input.push_back('\0');
  input += "tail";
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  ASSERT_TRUE(in);
  EXPECT_EQ(readLine(in), "a");
  EXPECT_EQ(readLine(in), "b");
  EXPECT_EQ(readLine(in), big);
  EXPECT_EQ(readLine(in), std::string("last\0tail", 9));
  EXPECT_EQ(readLine(in), std::nullopt);
  std::fclose(in);
}

TEST(RequestLoopTest, ServeAnswersEachNonBlankLineOnce) {
  standin::reset();
  std::string input = "\n   \n[1]\n{\"id\":3,\"op\":\"displays\"}\r\n{\"id\":4}";
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  testing::internal::CaptureStdout();
  serve(in);
  std::string out = testing::internal::GetCapturedStdout();
  std::fclose(in);
  EXPECT_EQ(out,
            "{\"error\":\"malformed request\",\"id\":null,\"ok\":false}\n"
            "{\"displays\":[],\"id\":3,\"ok\":true}\n"
            "{\"error\":\"unknown op \\\"\\\"\",\"id\":4,\"ok\":false}\n");
}

}  // namespace
}  // namespace computer
