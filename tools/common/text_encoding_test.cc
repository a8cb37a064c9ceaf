#include "text_encoding.h"

#include <gtest/gtest.h>

namespace ktl {
namespace {

TEST(TextEncodingTest, ConvertsSingleByteEncodingsToUtf8) {
  struct Case {
    TextEncoding from;
    std::string in, out;
  };
  const Case kCases[] = {
      {TextEncoding::Latin1, "K56\xe9", "K56\xc3\xa9"},
      {TextEncoding::Latin1, "\x80\xff", "\xc2\x80\xc3\xbf"},
      {TextEncoding::Cp1252, "\x80 \x9c", "\xe2\x82\xac \xc5\x93"},
      // The bytes Windows-1252 leaves undefined keep their Latin-1 meaning.
      {TextEncoding::Cp1252, "\x81\x9d", "\xc2\x81\xc2\x9d"},
      {TextEncoding::Utf8, "K56\xe9", "K56\xe9"},
      {TextEncoding::Latin1, "plain ascii text", "plain ascii text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    convertToUtf8(c.from, &text);
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(countInvalidUtf8(text), c.from == TextEncoding::Utf8 ? 1u : 0u);
  }
}

TEST(TextEncodingTest, ReplacesEachInvalidByteWithTheReplacementCharacter) {
  struct Case {
    const char* name;
    std::string in, out;
    std::size_t replaced;
  };
  const std::string r = "\xef\xbf\xbd";
  const Case kCases[] = {
      {"valid", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       0},
      {"latin-1 byte", "K56\xe9", "K56" + r, 1},
      {"cut sequence", "ab\xe2\x82", "ab" + r + r, 2},
      {"overlong", "\xc0\xaf", r + r, 2},
      {"surrogate", "\xed\xa0\x80", r + r + r, 3},
      {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r, 4},
      {"stray continuation", "x\x80y", "x" + r + "y", 1},
      {"after a long ascii run", std::string(20, 'a') + "\xff", std::string(20, 'a') + r, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countInvalidUtf8(c.in), c.replaced);
    std::string text = c.in;
    EXPECT_EQ(repairUtf8(&text), c.replaced);
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(countInvalidUtf8(text), 0u);
  }
}

TEST(TextEncodingTest, TerminalTextShowsControlsAsSymbols) {
  EXPECT_EQ(terminalText("plain caf\xC3\xA9"), "plain caf\xC3\xA9");
  EXPECT_EQ(terminalText(std::string("a\0b\x1b[2J\x7f", 8)),
            "a\xE2\x90\x80"
            "b\xE2\x90\x9B[2J\xE2\x90\xA1");
  EXPECT_EQ(terminalText("\xC2\x9B"
                         "1m"),
            "\xEF\xBF\xBD"
            "1m");  // C1 CSI
  EXPECT_EQ(terminalText("\xFF"), "\xEF\xBF\xBD");
}

TEST(TextEncodingTest, NamesTheEncodings) {
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Latin1, TextEncoding::Cp1252}) {
    TextEncoding parsed = TextEncoding::Utf8;
    EXPECT_TRUE(parseTextEncoding(textEncodingName(e), &parsed));
    EXPECT_EQ(parsed, e);
  }
  TextEncoding parsed = TextEncoding::Utf8;
  EXPECT_FALSE(parseTextEncoding("UTF8", &parsed));
}

}  // namespace
}  // namespace ktl
