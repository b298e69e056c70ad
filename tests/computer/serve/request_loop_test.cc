#include "computer/serve/request_loop.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/computer_standin.h"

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
  const std::string bad[] = {
      "[]", "7", "\"s\"", "null", "{", "{\"a\":1}{}", "{'a':1}", "{\"a\":\"\xff\"}",
      "{\"a\":NaN}",
      // A NUL byte ends nothing: the text after it is trailing text like any other.
      std::string("{\"id\":3,\"op\":\"displays\"}\0]]]", 28),
      std::string("{\"id\":3}\0", 9),
      std::string("{\"a\":\"x\0\"}", 10),
  };
  for (const std::string& text : bad) EXPECT_FALSE(parseRequest(text)) << text;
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
  standin::StandinBackend backend;
  std::string input = "\n   \n[1]\n{\"id\":3,\"op\":\"displays\"}\r\n{\"id\":4}";
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  testing::internal::CaptureStdout();
  serve(backend, in);
  std::string out = testing::internal::GetCapturedStdout();
  std::fclose(in);
  EXPECT_EQ(backend.closes, 0) << "the program closes the backend, not the loop";
  EXPECT_EQ(out,
            "{\"error\":\"malformed request\",\"id\":null,\"ok\":false}\n"
            "{\"displays\":[],\"id\":3,\"ok\":true}\n"
            "{\"error\":\"unknown op \\\"\\\"\",\"id\":4,\"ok\":false}\n");
}

TEST(RequestLoopTest, IdsComeBackWithTheDigitsTheHostSent) {
  struct Case {
    std::string line, id;
  } cases[] = {
      {"{\"id\":123456789012345678901234567890}", "123456789012345678901234567890"},
      {"{\"id\":-99999999999999999999}", "-99999999999999999999"},
      {"{\"id\":18446744073709551615}", "18446744073709551615"},
      {"{\"id\":0.1000000000000000000001}", "0.1000000000000000000001"},
      {"{\"id\":1.10}", "1.10"},
      {"{\"id\":1e2}", "1e2"},
      {"{\"id\":-0}", "-0"},
      {"{ \"id\" : [ 1 , 123456789012345678901234567890 , \"a b\" ] }",
       "[1,123456789012345678901234567890,\"a b\"]"},
      {"{\"id\":{\"n\":1E-400}}", "{\"n\":1E-400}"},
      {"{\"\\u0069d\":98765432109876543210}", "98765432109876543210"},
      {"{\"x\":{\"id\":5},\"id\":98765432109876543210}", "98765432109876543210"},
      {"{\"id\":7}", "7"},
      {"{\"id\":-12}", "-12"},
      {"{\"id\":2.5}", "2.5"},
      {"{\"id\":\"123456789012345678901234567890\"}", "\"123456789012345678901234567890\""},
  };
  standin::StandinBackend backend;
  for (const Case& c : cases) {
    std::string input = c.line + "\n";
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    testing::internal::CaptureStdout();
    serve(backend, in);
    std::string out = testing::internal::GetCapturedStdout();
    std::fclose(in);
    // One line, the unknown-op failure, holding the id exactly as sent.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << c.line;
    Json answer = Json::parse(out, nullptr, false);
    EXPECT_EQ(answer["error"], "unknown op \"\"") << c.line;
    EXPECT_EQ(answer.size(), 3u) << c.line;
    size_t at = out.find("\"id\":" + c.id);
    ASSERT_NE(at, std::string::npos) << c.line << " -> " << out;
    char next = out[at + 5 + c.id.size()];
    EXPECT_TRUE(next == ',' || next == '}') << c.line << " -> " << out;
  }
}

}  // namespace
}  // namespace computer
