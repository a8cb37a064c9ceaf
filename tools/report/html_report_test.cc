#include "report/html_report.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "report/html_text.h"
#include "text_encoding.h"

namespace ktl {
namespace report {
namespace {

// The text as a JSON string, its bytes kept as they are (invalid UTF-8 included).
std::string json(const std::string& text) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return out.GetString();
}

// A summary with value in every text the page shows.
std::string summaryWith(const std::string& value) {
  const std::string v = json(value);
  return R"({"Tool":{"Name":"ktl","Version":)" + v + R"(},)" + R"("Plugin":{"Name":)" + v +
         R"(,"Version":"1.0","Description":)" + v + R"(,"Path":)" + v + R"(},)" +
         R"("Reference":{"Folder":)" + v + R"(,"Manifest":)" + v + R"(,"Name":)" + v +
         R"(,"Fingerprint":)" + v + R"(,"Files":[{"Name":)" + v + R"(,"Bytes":1,"Sha1":)" + v +
         R"(}]},)" + R"("Input":{"Path":)" + v + R"(,"Format":)" + v +
         R"(,"Bytes":10,"Records":2,"Encoding":)" + v + R"(,"SpellKeyOrder":{"Note":)" + v +
         R"(}},)" + R"("Outputs":{"Format":)" + v + R"(,"Paths":[],"Files":[{"Path":)" + v +
         R"(,"Records":2}]},"Mode":)" + v + R"(,"ColumnMap":)" + v +
         R"(,"MoreErrors":{"Kinds":1,"KindsUncounted":true,"Count":2},)" +
         R"("Threads":1,"NormaliseCodes":true,)" +
         R"("NormalisedCodes":{"Diagnosis":1,"Procedure":0,"Changes":{)" + v + R"(:1}},)" +
         R"("Spells":2,"Episodes":3,"FailedEpisodes":1,"ErrorCount":4,)" +
         R"("SpellsByOutcome":{"Grouped":1,"Failed":1,"OutputHidden":0,"Unreadable":0,"Refused":0},)" +
         R"("SpellsByMode":[{"Mode":)" + v +
         R"(,"Spells":2,"Episodes":3,"FailedEpisodes":1,"Grouped":1,"Failed":1}],)" +
         R"("Errors":[{"Field":)" + v + R"(,"Message":)" + v +
         R"(,"Count":4,"Episodes":1,"Spells":1,"Examples":[)" + v + R"(]}],)" +
         R"("DominantServiceLines":[{"ServiceLine":)" + v + R"(,"Count":1}],)" +
         R"("DominantNpocs":[{"Npoc":)" + v + R"(,"Count":1}],"SpellsWithoutDominantNpoc":1,)" +
         R"("EpisodesPerSpell":[{"Episodes":1,"Spells":1},{"Episodes":2,"Spells":1}],)" +
         R"("Start":)" + v + R"(,"End":)" + v + R"(,"ElapsedSeconds":0.5,"ExitCode":0})";
}

std::string render(const std::string& summaryJson) {
  rapidjson::Document summary;
  summary.Parse(summaryJson.data(), summaryJson.size());
  EXPECT_FALSE(summary.HasParseError()) << summaryJson.substr(0, 200);
  return renderRunReport(summary);
}

// Whatever a value holds, the page stays well-formed UTF-8 text with no control characters
// and no markup but its own.
TEST(HtmlReportTest, HostileValuesAppearOnlyAsText) {
  struct Case {
    const char* name;
    std::string value;
    std::string shown;  // what the page must hold instead
  };
  const Case kCases[] = {
      {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute_break_out", "\" onmouseover=\"alert(1)", "&quot; onmouseover=&quot;alert(1)"},
      {"single_quote", "x' style='", "x&#39; style=&#39;"},
      {"svg_end", "</text></svg><img src=x onerror=alert(1)>", "&lt;/text&gt;&lt;/svg&gt;&lt;img"},
      {"comment_and_cdata", "<!-- ]]> -->", "&lt;!-- ]]&gt; --&gt;"},
      {"controls", std::string("A\0B\x01\x7F\r\n", 7),
       "A\xE2\x90\x80"
       "B\xE2\x90\x81\xE2\x90\xA1"},
      {"invalid_utf8", "\xFF\xFE<\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"long_code", std::string(100000, 'X'), "XXXXXXXXXX\xE2\x80\xA6"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string page = render(summaryWith(c.value));
    EXPECT_NE(page.find(c.shown), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("\" onmouseover"), std::string::npos);
    EXPECT_EQ(validUtf8(page), page);
    for (const char ch : page) {
      const auto byte = static_cast<unsigned char>(ch);
      ASSERT_TRUE(byte >= 0x20 || byte == '\n') << "control character " << int(byte);
    }
    // Exactly the page's own elements: one svg per chart, one style.
    EXPECT_EQ(page.find("<style>"), page.rfind("<style>"));
    EXPECT_LT(page.size(), 120000u) << "a long value is shortened, not repeated in full";
  }
}

TEST(HtmlReportTest, ShowsWhatTheSummaryCarries) {
  const std::string page = render(summaryWith("V"));
  for (const char* part :
       {"<!DOCTYPE html>", "Content-Security-Policy", "id=\"run-table\"", "id=\"reference-files\"",
        "id=\"outputs\"", "id=\"normalised\"", "id=\"outcomes-table\"", "id=\"modes-table\"",
        "id=\"service-lines-table\"", "id=\"npoc-table\"", "id=\"episodes-per-spell-table\"",
        "id=\"errors-table\"", "id=\"failure-share-table\"", "id=\"hints\"",
        // 1 of 2 spells grouped; 1 of 3 episodes with the error; the spell without NPoC.
        "<td class=\"n\">50.0 %</td>", "<td class=\"n\">33.3 %</td>", "(no NPoC)"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"))
      << "the page names nothing to fetch";
}

// Members added to the summary later show as soon as it carries them, and an older summary
// without the breakdown still gives a page.
TEST(HtmlReportTest, ReadsOptionalMembersAndOlderSummaries) {
  rapidjson::Document doc;
  doc.Parse(summaryWith("V").c_str());
  doc.AddMember("SpellsWithoutServiceLine", 7, doc.GetAllocator());
  doc.AddMember("EpisodesFixableByNormalising", 3, doc.GetAllocator());
  doc["NormaliseCodes"].SetBool(false);
  doc.AddMember("SpellsWithOtherDominantNpoc", 5, doc.GetAllocator());
  doc["SpellsByOutcome"].AddMember("Hidden", 9, doc.GetAllocator());
  const std::string page = renderRunReport(doc);
  EXPECT_NE(page.find("(grouped, no dominant service line)</td><td class=\"n\">7</td>"),
            std::string::npos);
  EXPECT_NE(page.find("Codes</span>: 3 failed episodes have only errors about code forms"),
            std::string::npos);
  // A summary that records its notes shows each of them, whatever its kind.
  rapidjson::Document noted;
  noted.Parse(summaryWith("V").c_str());
  rapidjson::Value notes(rapidjson::kArrayType);
  for (const char* kind : {"invalid-utf8", "split-spells", "missing-columns", "new-kind"}) {
    rapidjson::Value note(rapidjson::kObjectType);
    note.AddMember("Kind", rapidjson::StringRef(kind), noted.GetAllocator());
    const std::string text = std::string("text of ") + kind;
    note.AddMember("Text",
                   rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                                    noted.GetAllocator()),
                   noted.GetAllocator());
    notes.PushBack(note, noted.GetAllocator());
  }
  noted.AddMember("Notes", notes, noted.GetAllocator());
  const std::string notedPage = renderRunReport(noted);
  for (const char* shown :
       {"Encoding</span>: text of invalid-utf8", "Spell order</span>: text of split-spells",
        "Columns</span>: text of missing-columns", "new-kind</span>: text of new-kind"}) {
    EXPECT_NE(notedPage.find(shown), std::string::npos) << shown;
  }
  EXPECT_NE(page.find("<td>Hidden</td><td class=\"n\">9</td>"), std::string::npos);
  EXPECT_NE(page.find("past the first 1,000 met)</td><td class=\"n\">5</td>"), std::string::npos);

  const std::string old = render(R"({"Spells":3,"Episodes":4,"FailedSpells":0})");
  EXPECT_NE(old.find("</html>"), std::string::npos);
  EXPECT_EQ(old.find("id=\"outcomes\""), std::string::npos);
  EXPECT_EQ(old.find("id=\"failure-share\""), std::string::npos);
}

// text with the digits of each count replaced by value: every whole-number member when names
// is empty, else only the members of those names.
static std::string withCounts(std::string text, const std::string& value,
                              std::initializer_list<const char*> names = {}) {
  std::size_t at = 0;
  while ((at = text.find(':', at)) != std::string::npos) {
    ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at || end == text.size() || (text[end] != ',' && text[end] != '}')) continue;
    bool named = names.size() == 0;
    for (const char* name : names) {
      const std::string key = std::string("\"") + name + "\"";
      named = named ||
              (at - 1 >= key.size() && text.compare(at - 1 - key.size(), key.size(), key) == 0);
    }
    if (!named) continue;
    text.replace(at, end - at, value);
    at += value.size();
  }
  return text;
}

static std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every count a summary can hold, alone or mixed with small ones, draws a page: no division by
// zero, no overflow, no rate cast out of range.
TEST(HtmlReportTest, DrawsAnyCountsAndRates) {
  const std::string kMax = "18446744073709551615";
  const std::string base = summaryWith("V");
  const struct {
    const char* name;
    std::string summary;
  } kCases[] = {
      {"all_max", withCounts(base, kMax)},
      {"max_among_small", replaced(base, "{\"Episodes\":2,\"Spells\":1}",
                                   "{\"Episodes\":" + kMax + ",\"Spells\":" + kMax + "}")},
      {"zero_totals", withCounts(base, "0", {"Spells", "Episodes"})},
  };
  for (const auto& c : kCases) {
    for (const char* rate : {"1e308", "-1e308", "0.5", "18446744073709551616.0"}) {
      SCOPED_TRACE(std::string(c.name) + " " + rate);
      std::string summary = c.summary;
      summary.insert(summary.size() - 1, std::string(",\"SpellsPerSecond\":") + rate);
      const std::string page = render(summary);
      EXPECT_NE(page.find("</html>"), std::string::npos);
    }
  }
  const std::string page = render(kCases[0].summary);
  EXPECT_NE(page.find("18,446,744,073,709,551,615"), std::string::npos);
  EXPECT_NE(page.find("100.0 %"), std::string::npos);
}

TEST(HtmlReportTest, WritesThePageOrSaysWhyNot) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "ktl_html_report_test.html").string();
  std::string error;
  ASSERT_TRUE(writeRunReport(summaryWith("V"), path, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
  std::filesystem::remove(path);
  // A summary nested a million deep is refused before it is parsed, saying why.
  error.clear();
  EXPECT_FALSE(writeRunReport(std::string(1000000, '['), path, &error));
  EXPECT_NE(error.find("nests deeper than 64 levels"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
  // Not a summary: nothing is written.
  for (const char* bad : {"", "[1]", "{\"Tool\":1}", "{\"Spells\":"}) {
    SCOPED_TRACE(bad);
    error.clear();
    EXPECT_FALSE(writeRunReport(bad, path, &error));
    EXPECT_NE(error.find("not the JSON summary"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace report
}  // namespace ktl
