#include "report/html_text.h"

#include <gtest/gtest.h>

#include "text_encoding.h"

namespace ktl {
namespace report {
namespace {

TEST(HtmlTextTest, EscapesMarkupAndShowsControlCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Case kCases[] = {
      {"plain", "K569", "K569"},
      {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"quotes", "\"a\" & 'b'", "&quot;a&quot; &amp; &#39;b&#39;"},
      {"reference_stays_text", "&lt;", "&amp;lt;"},
      {"nul_and_newline", std::string("a\0b\nc", 5),
       "a\xE2\x90\x80"
       "b\xE2\x90\x8A"
       "c"},
      {"escape_and_del", "\x1B[31m\x7F", "\xE2\x90\x9B[31m\xE2\x90\xA1"},
      {"c1_control",
       "a\xC2\x85"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"no_break_space_kept",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeHtml(c.text), c.escaped);
  }
}

// Each malformed byte becomes one U+FFFD and the text after it is kept.
TEST(HtmlTextTest, ReplacesEveryMalformedByte) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string valid;
  };
  const Case kCases[] = {
      {"stray_continuation", "a\x80z", "a" + kBad + "z"},
      {"lone_lead_at_end", "a\xC3", "a" + kBad},
      {"cut_three_byte", "\xE2\x82z", kBad + kBad + "z"},
      {"overlong_slash", "\xC0\xAF", kBad + kBad},
      {"overlong_three_byte", "\xE0\x80\xAF", kBad + kBad + kBad},
      {"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
      {"past_last_scalar", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
      {"ff_fe", "\xFF\xFE", kBad + kBad},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validUtf8(c.text), c.valid);
    EXPECT_EQ(escapeHtml(c.text), c.valid);
  }
}

TEST(HtmlTextTest, ShortensByCharactersNotBytes) {
  EXPECT_EQ(shortenText("ABCDEF", 6), "ABCDEF");
  EXPECT_EQ(shortenText("ABCDEFG", 6), "ABCDE\xE2\x80\xA6");
  // Five two-byte letters, cut to four characters: never inside a letter.
  EXPECT_EQ(shortenText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(characterCount(shortenText(std::string(100000, 'X'), 120)), 120u);
  EXPECT_EQ(shortenText("\xFF"
                        "abc",
                        10),
            "\xEF\xBF\xBD"
            "abc");
}

}  // namespace
}  // namespace report
}  // namespace ktl
