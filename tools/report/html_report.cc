#include "report/html_report.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "batch/progress.h"
#include "output_file.h"
#include "report/html_text.h"
#include "report/svg_chart.h"
#include "text_encoding.h"
#include "util/json_limits.h"

namespace ktl {
namespace report {

using batch::withSeparators;

using rapidjson::Value;

namespace {

// Reading the summary: each accessor answers null, 0 or "" for what is absent or mistyped.
const Value* memberOf(const Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  auto it = object->FindMember(name);
  return it == object->MemberEnd() ? nullptr : &it->value;
}

const Value* arrayOf(const Value* object, const char* name) {
  const Value* value = memberOf(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}

bool hasNumber(const Value* object, const char* name) {
  const Value* value = memberOf(object, name);
  return value != nullptr && value->IsUint64();
}

std::uint64_t countOf(const Value* object, const char* name) {
  const Value* value = memberOf(object, name);
  return value != nullptr && value->IsUint64() ? value->GetUint64() : 0;
}

std::string textOf(const Value* value) {
  if (value == nullptr || !value->IsString()) return std::string();
  return std::string(value->GetString(), value->GetStringLength());
}

std::string textOf(const Value* object, const char* name) { return textOf(memberOf(object, name)); }

std::string count(std::uint64_t n) { return withSeparators(n); }

// a + b, held at 2^64 - 1 rather than wrapping: the counts of a hand-edited summary may be any.
std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A rate as a whole count: 0 below 1 (or for what is not a number), 2^64 - 1 past it.
std::uint64_t wholeCount(double rate) {
  if (!(rate >= 1.0)) return 0;
  if (rate >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(rate);
}

// "12.3 %" of part in total, rounded; "–" when there is no total.
std::string share(std::uint64_t part, std::uint64_t total) {
  if (total == 0) return "\xE2\x80\x93";
  // Rounded to the nearest tenth; a hand-edited part may pass the total, or 2^64 / 1000.
  const std::uint64_t halves = scaleDown(part, total, 2000);
  const std::uint64_t tenths = halves / 2 + halves % 2;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %";
}

// The length in pixels of a bar for part, drawn in a table cell, the longest (for most) 120.
std::uint64_t meterWidth(std::uint64_t part, std::uint64_t most) {
  constexpr std::uint64_t kLongest = 120;
  if (part == 0 || most == 0) return 0;
  return std::max<std::uint64_t>(scaleDown(std::min(part, most), most, kLongest), 1);
}

struct Counted {
  std::string label;
  std::uint64_t count = 0;
};

// Entries {NAME: text, "Count": n} of an array member, in the summary's order.
std::vector<Counted> countedList(const Value* summary, const char* array, const char* name) {
  std::vector<Counted> list;
  if (const Value* entries = arrayOf(summary, array)) {
    for (const Value& entry : entries->GetArray())
      list.push_back({textOf(&entry, name), countOf(&entry, "Count")});
  }
  return list;
}

// The most characters a cell shows of one text; the summary keeps it whole.
constexpr std::size_t kMaxTextChars = 1000;

// A page under construction: every text that comes from the summary goes through escapeHtml.
class Page {
 public:
  void raw(const std::string& markup) { html_ += markup; }
  void text(const std::string& text) {
    html_ += escapeHtml(text.size() > kMaxTextChars ? shortenText(text, kMaxTextChars) : text);
  }

  void openSection(const char* id, const std::string& heading) {
    html_ += "<section id=\"" + std::string(id) + "\">\n<h2>";
    text(heading);
    html_ += "</h2>\n";
  }
  void closeSection() { html_ += "</section>\n"; }
  void paragraph(const std::string& content, const char* cls = nullptr) {
    html_ += cls == nullptr ? "<p>" : "<p class=\"" + std::string(cls) + "\">";
    text(content);
    html_ += "</p>\n";
  }

  // A table; a column whose heading starts with '#' holds numbers (right-aligned), and its
  // heading is shown without the '#'.
  void openTable(const char* id, const std::string& caption, const std::vector<std::string>& head) {
    html_ += "<div class=\"scroll\"><table id=\"" + std::string(id) + "\">\n<caption>";
    text(caption);
    html_ += "</caption>\n<thead><tr>";
    numeric_.clear();
    for (const std::string& heading : head) {
      const bool numeric = !heading.empty() && heading[0] == '#';
      numeric_.push_back(numeric);
      html_ += numeric ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">";
      text(numeric ? heading.substr(1) : heading);
      html_ += "</th>";
    }
    html_ += "</tr></thead>\n<tbody>\n";
  }
  // One row of texts; cells of numeric columns are right-aligned.
  void row(const std::vector<std::string>& cells, const char* cls = nullptr) {
    html_ += cls == nullptr ? "<tr>" : "<tr class=\"" + std::string(cls) + "\">";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      html_ += i < numeric_.size() && numeric_[i] ? "<td class=\"n\">" : "<td>";
      text(cells[i]);
      html_ += "</td>";
    }
    html_ += "</tr>\n";
  }
  // A row of one heading cell and one value cell, for tables of facts.
  void fact(const std::string& name, const std::string& value, bool code = false) {
    html_ += "<tr><th scope=\"row\">";
    text(name);
    html_ += code ? "</th><td class=\"value\">" : "</th><td>";
    text(value);
    html_ += "</td></tr>\n";
  }
  void closeTable() { html_ += "</tbody></table></div>\n"; }

  void figure(const std::string& svg) { html_ += "<figure>\n" + svg + "</figure>\n"; }

  std::string take() { return std::move(html_); }

 private:
  std::string html_;
  std::vector<bool> numeric_;
};

const char kStyle[] = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif;
  color: #1d2430; background: #fff; max-width: 62rem; margin: 0 auto; padding: 1rem 1.25rem; }
h1 { font-size: 1.6rem; margin: 0.2rem 0 0.4rem; }
h2 { font-size: 1.2rem; margin: 2rem 0 0.5rem; padding-bottom: 0.2rem; border-bottom: 2px solid #d5dae3; }
p.lead { color: #4a5568; margin-top: 0; }
p.note { color: #4a5568; font-size: 0.9rem; }
.cards { display: flex; flex-wrap: wrap; gap: 0.6rem; margin: 1rem 0; }
.card { border: 1px solid #d5dae3; border-radius: 6px; padding: 0.5rem 0.8rem; min-width: 7rem; }
.card .figure { display: block; font-size: 1.5rem; font-weight: 600; font-variant-numeric: tabular-nums; }
.card .what { color: #4a5568; font-size: 0.85rem; }
.scroll, figure { overflow-x: auto;
  /* A shadow at an edge with more beyond it: the cue that the table or chart scrolls. */
  background: linear-gradient(to right, #fff 30%, rgba(255,255,255,0)) left / 2rem 100% no-repeat local,
    linear-gradient(to left, #fff 30%, rgba(255,255,255,0)) right / 2rem 100% no-repeat local,
    radial-gradient(farthest-side at 0 50%, rgba(29,36,48,.28), rgba(29,36,48,0)) left / 0.9rem 100% no-repeat scroll,
    radial-gradient(farthest-side at 100% 50%, rgba(29,36,48,.28), rgba(29,36,48,0)) right / 0.9rem 100% no-repeat scroll; }
ul.notes li { margin: 0.2rem 0; }
ul.notes .kind { font-weight: 600; }
table { border-collapse: collapse; margin: 0.5rem 0 1rem; }
caption { text-align: left; font-weight: 600; padding: 0.2rem 0; }
th, td { padding: 0.2rem 0.6rem; border-bottom: 1px solid #e4e7ec; text-align: left; vertical-align: top; }
thead th { border-bottom: 2px solid #c4cad4; }
.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.value, td.examples { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
  font-size: 0.85rem; overflow-wrap: anywhere; }
tr.more td, tr.apart td { color: #4a5568; font-style: italic; }
figure { margin: 0.5rem 0; }
svg.chart { display: block; max-width: 100%; height: auto; }
svg.chart text { font-size: 12px; fill: #1d2430; font-family: inherit; }
svg.chart .chart-title { font-size: 14px; font-weight: 600; }
svg.chart .axis-label { font-style: italic; fill: #4a5568; }
svg.chart .tick { fill: #4a5568; font-size: 11px; }
svg.chart .bar { fill: #2f6db5; }
svg.chart .grid { stroke: #e4e7ec; }
svg.chart .axis { stroke: #4a5568; }
.meter { display: inline-block; height: 0.7em; background: #2f6db5; vertical-align: baseline; }
footer { margin-top: 2rem; color: #4a5568; font-size: 0.85rem; }
@media (max-width: 40rem) {
  body { padding: 0.5rem; font-size: 14px; }
  th, td { padding: 0.15rem 0.35rem; }
  /* Charts keep their drawn size, so that no text is under 11 px; the figure scrolls. */
  svg.chart { max-width: none; }
}
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  section, figure, tr { break-inside: avoid; }
  h2 { break-after: avoid; }
  .scroll { overflow: visible; }
}
)";

constexpr std::size_t kTopServiceLines = 20;
constexpr std::size_t kTopErrorKinds = 20;
constexpr std::size_t kTopNpocs = 20;
constexpr std::size_t kMaxExampleChars = 60;

// The outcomes ktl writes, in the order shown, with their names for people.
const std::pair<const char*, const char*> kOutcomes[] = {
    {"Grouped", "Grouped"},
    {"Failed", "Failed"},
    {"OutputHidden", "Judged by episodes"},
    {"Unreadable", "Unreadable"},
    {"Refused", "Refused by the plug-in"},
};

// The mode row of the records that were not grouped, whatever "Group" they named.
const char kNotGrouped[] = "(not grouped)";

std::string outcomeLabel(const std::string& key) {
  for (const auto& [name, label] : kOutcomes) {
    if (key == name) return label;
  }
  return key;
}

// The members of SpellsByOutcome that are counts, known ones first in their order.
std::vector<Counted> outcomesOf(const Value* byOutcome) {
  std::vector<Counted> list;
  if (byOutcome == nullptr || !byOutcome->IsObject()) return list;
  for (const auto& known : kOutcomes) {
    if (hasNumber(byOutcome, known.first))
      list.push_back({known.first, countOf(byOutcome, known.first)});
  }
  for (const auto& member : byOutcome->GetObject()) {
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    const bool known = std::any_of(std::begin(kOutcomes), std::end(kOutcomes),
                                   [&name](const auto& k) { return name == k.first; });
    if (!known && member.value.IsUint64()) list.push_back({name, member.value.GetUint64()});
  }
  return list;
}

std::string seconds(const Value* summary) {
  const Value* value = memberOf(summary, "ElapsedSeconds");
  if (value == nullptr || !value->IsNumber()) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s", value->GetDouble());
  return text;
}

void writeCards(const Value* s, Page* page) {
  const Value* outcomes = memberOf(s, "SpellsByOutcome");
  std::vector<std::pair<std::string, std::uint64_t>> cards = {{"spells", countOf(s, "Spells")},
                                                              {"episodes", countOf(s, "Episodes")}};
  if (outcomes != nullptr) {
    cards.push_back({"grouped", countOf(outcomes, "Grouped")});
    cards.push_back({"failed", countOf(outcomes, "Failed")});
    if (countOf(outcomes, "OutputHidden") > 0)
      cards.push_back({"judged by episodes", countOf(outcomes, "OutputHidden")});
    cards.push_back({"unreadable or refused",
                     sum(countOf(outcomes, "Unreadable"), countOf(outcomes, "Refused"))});
  }
  cards.push_back({"failed episodes", countOf(s, "FailedEpisodes")});
  if (hasNumber(s, "SpellsWithFailedEpisode"))
    cards.push_back({"spells with a failed episode", countOf(s, "SpellsWithFailedEpisode")});
  cards.push_back({"errors", countOf(s, "ErrorCount")});
  page->raw("<div class=\"cards\">\n");
  for (const auto& [what, n] : cards) {
    page->raw("<div class=\"card\"><span class=\"figure\">");
    page->text(count(n));
    page->raw("</span><span class=\"what\">");
    page->text(what);
    page->raw("</span></div>\n");
  }
  page->raw("</div>\n");
}

// The facts of what grouped: the plug-in, the tool and the reference set.
void writeSetUpFacts(const Value* s, Page* page) {
  if (const Value* plugin = memberOf(s, "Plugin")) {
    page->fact("Plug-in", textOf(plugin, "Name") + " " + textOf(plugin, "Version"));
    page->fact("Plug-in description", textOf(plugin, "Description"));
    page->fact("Plug-in file", textOf(plugin, "Path"), true);
  }
  if (const Value* tool = memberOf(s, "Tool"))
    page->fact("Grouped with", textOf(tool, "Name") + " " + textOf(tool, "Version"));
  const Value* reference = memberOf(s, "Reference");
  if (reference == nullptr) return;
  page->fact("Reference folder", textOf(reference, "Folder"), true);
  page->fact("Reference fingerprint", textOf(reference, "Fingerprint"), true);
  if (memberOf(reference, "Manifest") != nullptr) {
    const std::string name = textOf(reference, "Name");
    page->fact("Reference manifest",
               textOf(reference, "Manifest") +
                   (name.empty() ? "" : ": " + name + " " + textOf(reference, "Version")));
  }
}

void writeInputFacts(const Value* input, Page* page) {
  if (input == nullptr) return;
  page->fact("Input", textOf(input, "Path"), true);
  page->fact("Input format", textOf(input, "Format"));
  page->fact("Input size", count(countOf(input, "Bytes")) + " bytes");
  if (memberOf(input, "Encoding") != nullptr) {
    const std::uint64_t invalid = countOf(input, "InvalidUtf8Bytes");
    page->fact("Input encoding",
               textOf(input, "Encoding") +
                   (invalid == 0 ? "" : ", " + count(invalid) + " bytes not UTF-8 replaced"));
  }
  if (const Value* lines = memberOf(input, "Lines"); lines != nullptr && lines->IsObject())
    page->fact("Input lines", count(countOf(lines, "Read")));
  const std::string order = textOf(memberOf(input, "SpellKeyOrder"), "Note");
  if (!order.empty()) page->fact("Spell key order", order);
}

// Records in and out, and the options they were grouped with.
void writeVolumeFacts(const Value* s, Page* page) {
  const Value* input = memberOf(s, "Input");
  const Value* outputs = memberOf(s, "Outputs");
  page->fact("Records in",
             count(hasNumber(input, "Records") ? countOf(input, "Records") : countOf(s, "Spells")));
  page->fact("Episodes", count(countOf(s, "Episodes")));
  if (const Value* files = arrayOf(outputs, "Files")) {
    std::uint64_t out = 0;
    for (const Value& file : files->GetArray()) out = sum(out, countOf(&file, "Records"));
    page->fact("Records out", count(out) + " in " + count(files->Size()) +
                                  (files->Size() == 1 ? " file" : " files"));
  }
  if (outputs != nullptr) page->fact("Output format", textOf(outputs, "Format"));
  if (memberOf(s, "Mode") != nullptr) {
    const std::string mode = textOf(s, "Mode");
    page->fact("Mode", mode.empty() ? "as each request names it" : mode);
  }
  if (memberOf(s, "ColumnMap") != nullptr) page->fact("Column map", textOf(s, "ColumnMap"), true);
  if (hasNumber(s, "Threads")) page->fact("Threads", count(countOf(s, "Threads")));
  if (const Value* normalise = memberOf(s, "NormaliseCodes");
      normalise != nullptr && normalise->IsBool())
    page->fact("Normalise codes", normalise->GetBool() ? "yes (--normalise-codes)" : "no");
}

void writeTimingFacts(const Value* s, Page* page) {
  page->fact("Start", textOf(s, "Start"));
  page->fact("End", textOf(s, "End"));
  page->fact("Duration", seconds(s));
  if (const Value* rate = memberOf(s, "SpellsPerSecond"); rate != nullptr && rate->IsNumber())
    page->fact("Spells per second", count(wholeCount(rate->GetDouble())));
  if (hasNumber(s, "PeakMemoryKiB"))
    page->fact("Peak memory", count(countOf(s, "PeakMemoryKiB")) + " KiB");
  if (const Value* code = memberOf(s, "ExitCode"); code != nullptr && code->IsInt())
    page->fact("Exit status", std::to_string(code->GetInt()));
}

// The files read and written, one table each.
void writeRunFiles(const Value* s, Page* page) {
  if (const Value* files = arrayOf(memberOf(s, "Reference"), "Files")) {
    page->openTable("reference-files", "Reference files, in load order",
                    {"File", "#Bytes", "SHA-1"});
    for (const Value& file : files->GetArray())
      page->row({textOf(&file, "Name"), count(countOf(&file, "Bytes")), textOf(&file, "Sha1")});
    page->closeTable();
  }
  if (const Value* files = arrayOf(memberOf(s, "Outputs"), "Files")) {
    page->openTable("outputs", "Outputs", {"File", "#Records"});
    for (const Value& file : files->GetArray())
      page->row({textOf(&file, "Path"), count(countOf(&file, "Records"))});
    page->closeTable();
  }
}

// What --normalise-codes changed, when the run used it.
void writeNormalised(const Value* s, Page* page) {
  const Value* normalise = memberOf(s, "NormaliseCodes");
  const Value* normalised = memberOf(s, "NormalisedCodes");
  if (normalise == nullptr || !normalise->IsBool() || !normalise->GetBool() ||
      normalised == nullptr)
    return;
  page->openTable("normalised", "Codes brought into the reference lists' form",
                  {"Change", "#Codes"});
  page->row({"Diagnosis codes changed", count(countOf(normalised, "Diagnosis"))});
  page->row({"Procedure codes changed", count(countOf(normalised, "Procedure"))});
  if (const Value* changes = memberOf(normalised, "Changes");
      changes != nullptr && changes->IsObject()) {
    for (const auto& change : changes->GetObject()) {
      if (!change.value.IsUint64()) continue;
      page->row({std::string(change.name.GetString(), change.name.GetStringLength()),
                 count(change.value.GetUint64())});
    }
  }
  page->closeTable();
}

void writeRun(const Value* s, Page* page) {
  page->openSection("run", "The run");
  page->openTable("run-table", "What was grouped, with what, and how", {"Item", "Value"});
  writeSetUpFacts(s, page);
  writeInputFacts(memberOf(s, "Input"), page);
  writeVolumeFacts(s, page);
  writeTimingFacts(s, page);
  page->closeTable();
  writeRunFiles(s, page);
  writeNormalised(s, page);
  page->closeSection();
}

void writeOlderHints(const Value* s, std::vector<std::pair<std::string, std::string>>* notes);

// The name a note's kind is shown under.
std::string noteKindName(const std::string& kind) {
  const std::pair<const char*, const char*> kNames[] = {
      {"invalid-utf8", "Encoding"},        {"blank-spell-key", "Spell keys"},
      {"split-spells", "Spell order"},     {"sorted-by-key", "Spell order"},
      {"normalising-would-fix", "Codes"},  {"missing-columns", "Columns"},
      {"case-matched-columns", "Columns"}, {"unused-columns", "Columns"}};
  for (const auto& [key, name] : kNames) {
    if (kind == key) return name;
  }
  return kind.empty() ? std::string("Note") : kind;
}

// Every note of the run, as the summary's "Notes" records them; a summary without them (of an
// older ktl) gives the notes its counts call for.
void writeHints(const Value* s, Page* page) {
  std::vector<std::pair<std::string, std::string>> notes;
  if (const Value* recorded = arrayOf(s, "Notes")) {
    for (const Value& note : recorded->GetArray())
      notes.push_back({noteKindName(textOf(&note, "Kind")), textOf(&note, "Text")});
  }
  const Value* more = memberOf(s, "MoreErrors");
  if (more != nullptr && memberOf(more, "KindsUncounted") != nullptr &&
      memberOf(more, "KindsUncounted")->IsBool() && memberOf(more, "KindsUncounted")->GetBool()) {
    notes.push_back({"Errors",
                     "The run met more kinds of error than it counts apart; the rest are "
                     "counted together under \"more kinds\"."});
  }
  if (arrayOf(s, "Notes") == nullptr) writeOlderHints(s, &notes);
  if (notes.empty()) return;
  page->openSection("hints", "Notes");
  page->raw("<ul class=\"notes\">\n");
  for (const auto& [kind, text] : notes) {
    page->raw("<li><span class=\"kind\">");
    page->text(kind);
    page->raw("</span>: ");
    page->text(text);
    page->raw("</li>\n");
  }
  page->raw("</ul>\n");
  page->closeSection();
}

// The spells of which an episode failed, beside those whose every episode held.
void writeFailedEpisodeSpells(const Value* s, Page* page) {
  if (!hasNumber(s, "SpellsWithFailedEpisode")) return;
  const std::uint64_t spells = countOf(s, "Spells");
  const std::uint64_t failing = countOf(s, "SpellsWithFailedEpisode");
  const std::uint64_t holding = spells > failing ? spells - failing : 0;
  page->openSection("failed-episode-spells", "Spells with a failed episode");
  const Chart chart{"Spells with a failed episode",
                    "Spells",
                    "Spells",
                    {{"every episode held", holding}, {"an episode failed", failing}}};
  page->figure(barChartSvg(chart));
  page->openTable("failed-episode-spells-table", "Spells with a failed episode",
                  {"Spells", "#Spells", "#Share"});
  page->row({"every episode held", count(holding), share(holding, spells)});
  page->row({"an episode failed", count(failing), share(failing, spells)});
  page->row({"All spells", count(spells), share(spells, spells)}, "apart");
  page->closeTable();
  page->paragraph(
      "A spell can be grouped while one of its episodes failed: the failed episode "
      "gives it no service line.",
      "note");
  page->closeSection();
}

// What a breakdown of spells by one item is called on the page and in the summary.
struct SpellBreakdown {
  const char* id;           // the section's; the table's is id + "-table"
  const char* title;        // "Spells by provider"
  const char* what;         // the item, as the chart's axis names it
  const char* member;       // the summary's array
  const char* nameKey;      // the name's member in its entries
  const char* otherMember;  // the spells of names past those counted
};

const SpellBreakdown kProviders{"providers",        "Spells by provider", "Provider (PROCODET)",
                                "SpellsByProvider", "Provider",           "SpellsOfOtherProviders"};
const SpellBreakdown kSpecialties{"specialties",
                                  "Spells by treatment specialty",
                                  "Treatment specialty (TRETSPEF)",
                                  "SpellsByTreatmentSpecialty",
                                  "TreatmentSpecialty",
                                  "SpellsOfOtherTreatmentSpecialties"};

// Spells by one item, the largest 20 and the rest together.
void writeSpellBreakdown(const Value* s, const SpellBreakdown& b, Page* page) {
  const Value* providers = arrayOf(s, b.member);
  if (providers == nullptr) return;
  constexpr std::size_t kTop = 20;
  const std::uint64_t spells = countOf(s, "Spells");
  page->openSection(b.id, b.title);
  Chart chart{providers->Size() > kTop ? std::string(b.title) + " (top 20)" : std::string(b.title),
              b.what,
              "Spells",
              {}};
  std::size_t shown = 0;
  for (const Value& p : providers->GetArray()) {
    if (shown++ == kTop) break;
    const std::string name = textOf(&p, b.nameKey);
    chart.bars.push_back({name.empty() ? "(blank)" : name, countOf(&p, "Count")});
  }
  if (!chart.bars.empty()) page->figure(barChartSvg(chart));
  const std::string tableId = std::string(b.id) + "-table";
  page->openTable(
      tableId.c_str(), chart.title,
      {"#Rank", b.nameKey == std::string("Provider") ? "Provider" : "Specialty", "#Spells",
       "#Share of spells", "#Episodes", "#Failed episodes", "#Spells with a failed episode"});
  std::uint64_t restSpells = countOf(s, b.otherMember);
  std::uint64_t restEpisodes = 0, restFailed = 0, restFailing = 0;
  std::size_t rank = 0;
  for (const Value& p : providers->GetArray()) {
    ++rank;
    if (rank > kTop) {
      restSpells = sum(restSpells, countOf(&p, "Count"));
      restEpisodes = sum(restEpisodes, countOf(&p, "Episodes"));
      restFailed = sum(restFailed, countOf(&p, "FailedEpisodes"));
      restFailing = sum(restFailing, countOf(&p, "SpellsWithFailedEpisode"));
      continue;
    }
    const std::string name = textOf(&p, b.nameKey);
    page->row({std::to_string(rank), name.empty() ? "(blank)" : name, count(countOf(&p, "Count")),
               share(countOf(&p, "Count"), spells), count(countOf(&p, "Episodes")),
               count(countOf(&p, "FailedEpisodes")),
               count(countOf(&p, "SpellsWithFailedEpisode"))});
  }
  if (rank > kTop || restSpells > 0) {
    const std::size_t more = rank > kTop ? rank - kTop : 0;
    page->row({"", count(more) + " more, together", count(restSpells), share(restSpells, spells),
               count(restEpisodes), count(restFailed), count(restFailing)},
              "more");
  }
  page->closeTable();
  page->closeSection();
}

// The hints an older summary's counts call for.
void writeOlderHints(const Value* s, std::vector<std::pair<std::string, std::string>>* notes) {
  const std::uint64_t fixable = countOf(s, "EpisodesFixableByNormalising");
  const Value* normalise = memberOf(s, "NormaliseCodes");
  if (fixable > 0 && normalise != nullptr && normalise->IsBool() && !normalise->GetBool()) {
    notes->push_back(
        {"Codes", count(fixable) +
                      (fixable == 1 ? " failed episode has" : " failed episodes have") +
                      " only errors about code forms that --normalise-codes would "
                      "rewrite: run again with --normalise-codes."});
  }
}

void writeOutcomes(const Value* s, Page* page) {
  const std::vector<Counted> outcomes = outcomesOf(memberOf(s, "SpellsByOutcome"));
  if (outcomes.empty()) return;
  const std::uint64_t spells = countOf(s, "Spells");
  page->openSection("outcomes", "Spells by outcome");
  Chart chart{"Spells by outcome", "Outcome", "Spells", {}};
  for (const Counted& o : outcomes) chart.bars.push_back({outcomeLabel(o.label), o.count});
  page->figure(barChartSvg(chart));
  page->openTable("outcomes-table", "Spells by outcome", {"Outcome", "#Spells", "#Share"});
  for (const Counted& o : outcomes)
    page->row({outcomeLabel(o.label), count(o.count), share(o.count, spells)});
  page->row({"All spells", count(spells), share(spells, spells)}, "apart");
  page->closeTable();
  page->paragraph(
      "A spell of a mode that hides its spell-level result (NAC) is judged by its episodes: "
      "its spell output is hidden. "
      "Unreadable records could not be read or made into a request and were answered by ktl; "
      "refused ones were sent, but the plug-in could not group them.",
      "note");

  const Value* modes = arrayOf(s, "SpellsByMode");
  if (modes != nullptr && !modes->Empty()) {
    Chart byMode{"Spells by mode", "Mode", "Spells", {}};
    std::vector<std::string> head = {"Mode", "#Spells", "#Episodes", "#Failed episodes"};
    // Short headings, so that the table fits a page's width.
    for (const char* outcome : {"Grouped", "Failed", "By episodes", "Unreadable", "Refused"})
      head.push_back(std::string("#") + outcome);
    for (const Value& mode : modes->GetArray()) {
      std::string name = textOf(&mode, "Mode");
      byMode.bars.push_back({name.empty() ? kNotGrouped : name, countOf(&mode, "Spells")});
    }
    page->figure(barChartSvg(byMode));
    page->openTable("modes-table", "Spells by mode", head);
    for (const Value& mode : modes->GetArray()) {
      const std::string name = textOf(&mode, "Mode");
      std::vector<std::string> cells = {
          name.empty() ? kNotGrouped : name, count(countOf(&mode, "Spells")),
          count(countOf(&mode, "Episodes")), count(countOf(&mode, "FailedEpisodes"))};
      for (const auto& known : kOutcomes) cells.push_back(count(countOf(&mode, known.first)));
      page->row(cells);
    }
    page->closeTable();
  }
  page->closeSection();
}

// Up to top entries, with what is left summed into a last "more" row of the table.
void writeRanking(const char* id, const std::string& title, const std::string& what,
                  const std::vector<Counted>& entries, std::size_t top, std::uint64_t spells,
                  const std::vector<Counted>& apart, Page* page) {
  Chart chart{entries.size() > top ? title + " (top " + std::to_string(top) + ")" : title,
              what,
              "Spells",
              {}};
  for (std::size_t i = 0; i < entries.size() && i < top; ++i)
    chart.bars.push_back({entries[i].label, entries[i].count});
  if (!chart.bars.empty()) page->figure(barChartSvg(chart));
  page->openTable(id, chart.title, {"#Rank", what, "#Spells", "#Share of spells"});
  std::uint64_t rest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i < top) {
      page->row({std::to_string(i + 1), entries[i].label, count(entries[i].count),
                 share(entries[i].count, spells)});
    } else {
      rest += entries[i].count;
    }
  }
  if (entries.size() > top) {
    const std::size_t more = entries.size() - top;
    page->row({"", count(more) + (more == 1 ? " more" : " more, together"), count(rest),
               share(rest, spells)},
              "more");
  }
  for (const Counted& a : apart)
    page->row({"", a.label, count(a.count), share(a.count, spells)}, "apart");
  page->closeTable();
}

void writeServiceLines(const Value* s, Page* page) {
  const Value* lines = arrayOf(s, "DominantServiceLines");
  if (lines == nullptr) return;
  const std::uint64_t spells = countOf(s, "Spells");
  page->openSection("service-lines", "Dominant service lines");
  std::vector<Counted> apart;
  if (hasNumber(s, "SpellsWithoutServiceLine"))
    apart.push_back(
        {"(grouped, no dominant service line)", countOf(s, "SpellsWithoutServiceLine")});
  writeRanking("service-lines-table", "Dominant service lines", "Service line",
               countedList(s, "DominantServiceLines", "ServiceLine"), kTopServiceLines, spells,
               apart, page);
  page->paragraph(
      "Each spell counts once, under its own dominant service line or, for a mode without a "
      "spell-level result, its episode's.",
      "note");
  page->closeSection();
}

void writeNpocs(const Value* s, Page* page) {
  if (arrayOf(s, "DominantNpocs") == nullptr) return;
  const std::uint64_t spells = countOf(s, "Spells");
  page->openSection("npoc", "NPoC mix");
  std::vector<Counted> apart;
  if (hasNumber(s, "SpellsWithoutDominantNpoc"))
    apart.push_back({"(no NPoC)", countOf(s, "SpellsWithoutDominantNpoc")});
  if (countOf(s, "SpellsWithOtherDominantNpoc") > 0)
    apart.push_back(
        {"(other NPoCs, past the first 1,000 met)", countOf(s, "SpellsWithOtherDominantNpoc")});
  writeRanking("npoc-table", "Spells by dominant NPoC", "NPoC",
               countedList(s, "DominantNpocs", "Npoc"), kTopNpocs, spells, apart, page);
  page->closeSection();
}

// The histogram's bins: every count up to 10 on its own, then wider ones.
struct Bin {
  std::uint64_t low, high;  // inclusive
};

std::vector<Bin> binsFor(std::uint64_t max) {
  std::vector<Bin> bins;
  for (std::uint64_t n = 0; n <= std::min<std::uint64_t>(max, 10); ++n) bins.push_back({n, n});
  const Bin wide[] = {{11, 20}, {21, 50}, {51, 100}, {101, UINT64_MAX}};
  for (const Bin& bin : wide) {
    if (max >= bin.low) bins.push_back(bin);
  }
  return bins;
}

std::string binLabel(const Bin& bin) {
  if (bin.low == bin.high) return std::to_string(bin.low);
  if (bin.high == UINT64_MAX) return std::to_string(bin.low) + "+";
  return std::to_string(bin.low) + "\xE2\x80\x93" + std::to_string(bin.high);
}

void writeEpisodesPerSpell(const Value* s, Page* page) {
  const Value* histogram = arrayOf(s, "EpisodesPerSpell");
  if (histogram == nullptr || histogram->Empty()) return;
  std::uint64_t max = 0;
  std::uint64_t min = UINT64_MAX;
  for (const Value& entry : histogram->GetArray()) {
    max = std::max(max, countOf(&entry, "Episodes"));
    min = std::min(min, countOf(&entry, "Episodes"));
  }
  std::vector<Bin> bins = binsFor(max);
  // Leading empty bins (no spell has 0 episodes, say) only push the chart sideways.
  while (bins.size() > 1 && bins.front().high < min) bins.erase(bins.begin());
  std::vector<std::uint64_t> spells(bins.size(), 0);
  for (const Value& entry : histogram->GetArray()) {
    const std::uint64_t episodes = countOf(&entry, "Episodes");
    for (std::size_t i = 0; i < bins.size(); ++i) {
      if (episodes >= bins[i].low && episodes <= bins[i].high)
        spells[i] = sum(spells[i], countOf(&entry, "Spells"));
    }
  }
  page->openSection("episodes-per-spell", "Episodes per spell");
  Chart chart{"Spells by their number of episodes", "Episodes in the spell", "Spells", {}};
  for (std::size_t i = 0; i < bins.size(); ++i)
    chart.bars.push_back({binLabel(bins[i]), spells[i]});
  page->figure(columnChartSvg(chart));
  page->openTable("episodes-per-spell-table", "Spells by their number of episodes",
                  {"Episodes in the spell", "#Spells", "#Share of spells"});
  const std::uint64_t total = countOf(s, "Spells");
  for (std::size_t i = 0; i < bins.size(); ++i)
    page->row({binLabel(bins[i]), count(spells[i]), share(spells[i], total)});
  page->closeTable();
  page->closeSection();
}

std::string examplesOf(const Value& kind) {
  std::string shown;
  if (const Value* examples = arrayOf(&kind, "Examples")) {
    for (const Value& example : examples->GetArray())
      shown +=
          (shown.empty() ? "" : "  \xC2\xB7  ") + shortenText(textOf(&example), kMaxExampleChars);
  }
  return shown;
}

// The chart of the most frequent error kinds; the summary lists them most first.
Chart errorChart(const Value* errors) {
  Chart chart{errors->Size() > kTopErrorKinds
                  ? "Errors by field and message (top " + std::to_string(kTopErrorKinds) + ")"
                  : "Errors by field and message",
              "Field: message",
              "Errors",
              {}};
  for (const Value& kind : errors->GetArray()) {
    if (chart.bars.size() == kTopErrorKinds) break;
    chart.bars.push_back(
        {textOf(&kind, "Field") + ": " + textOf(&kind, "Message"), countOf(&kind, "Count")});
  }
  return chart;
}

void writeErrorKinds(const Value* s, const Value* errors, Page* page) {
  page->openSection("errors", "Errors by field and message");
  if (errors->Empty()) {
    page->paragraph("No record had an error.");
    page->closeSection();
    return;
  }
  page->figure(barChartSvg(errorChart(errors)));
  page->openTable("errors-table", "Errors by field and message, with example values",
                  {"Field", "Message", "#Errors", "Examples"});
  for (const Value& kind : errors->GetArray()) {
    page->row({textOf(&kind, "Field"), textOf(&kind, "Message"), count(countOf(&kind, "Count")),
               examplesOf(kind)});
  }
  const Value* more = memberOf(s, "MoreErrors");
  if (countOf(more, "Count") > 0) {
    page->row({"", "more kinds, together", count(countOf(more, "Count")), ""}, "more");
  }
  page->closeTable();
  page->paragraph(
      "An episode with three invalid diagnoses counts three errors. Examples are the "
      "first distinct values met, shortened; control characters show as symbols.",
      "note");
  page->closeSection();
}

// One kind's row of the share table, with a meter scaled to the kind that touched most.
void writeShareRow(const Value* kind, std::uint64_t episodes, std::uint64_t spells,
                   std::uint64_t most, Page* page) {
  const std::uint64_t with = countOf(kind, "Episodes");
  page->raw("<tr><td>");
  page->text(textOf(kind, "Field"));
  page->raw("</td><td>");
  page->text(textOf(kind, "Message"));
  page->raw(
      "</td><td class=\"n\">" + count(with) + "</td><td class=\"n\">" + share(with, episodes) +
      "</td><td><span class=\"meter\" style=\"width:" + std::to_string(meterWidth(with, most)) +
      "px\"></span></td><td class=\"n\">" + count(countOf(kind, "Spells")) +
      "</td><td class=\"n\">" + share(countOf(kind, "Spells"), spells) + "</td></tr>\n");
}

// Which share of the episodes (and spells) each failure touched, when the summary says.
void writeFailureShare(const Value* s, const Value* errors, Page* page) {
  bool detailed = false;
  for (const Value& kind : errors->GetArray()) detailed = detailed || hasNumber(&kind, "Episodes");
  if (!detailed) return;
  std::vector<const Value*> kinds;
  for (const Value& kind : errors->GetArray()) kinds.push_back(&kind);
  std::stable_sort(kinds.begin(), kinds.end(), [](const Value* a, const Value* b) {
    return countOf(a, "Episodes") > countOf(b, "Episodes");
  });
  const std::uint64_t most = countOf(kinds.front(), "Episodes");
  page->openSection("failure-share", "Share of episodes with each validation failure");
  page->openTable("failure-share-table", "Episodes and spells with at least one such error",
                  {"Field", "Message", "#Episodes", "#Share of episodes", "Relative", "#Spells",
                   "#Share of spells"});
  for (const Value* kind : kinds)
    writeShareRow(kind, countOf(s, "Episodes"), countOf(s, "Spells"), most, page);
  page->closeTable();
  page->paragraph("Errors about the spell itself touch no episode; they count under spells.",
                  "note");
  page->closeSection();
}

void writeErrors(const Value* s, Page* page) {
  const Value* errors = arrayOf(s, "Errors");
  if (errors == nullptr) return;
  writeErrorKinds(s, errors, page);
  if (!errors->Empty()) writeFailureShare(s, errors, page);
}

// The head of a page, up to the opening of <body>.
std::string pageHead(const std::string& title) {
  Page page;
  page.raw(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing on the page may run or be fetched, whatever a value holds.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  page.text(title);
  page.raw("</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n");
  return page.take();
}

void writeCardList(const std::vector<std::pair<std::string, std::string>>& cards, Page* page) {
  page->raw("<div class=\"cards\">\n");
  for (const auto& [what, figure] : cards) {
    page->raw("<div class=\"card\"><span class=\"figure\">");
    page->text(figure);
    page->raw("</span><span class=\"what\">");
    page->text(what);
    page->raw("</span></div>\n");
  }
  page->raw("</div>\n");
}

// "KTL sample reference set 2019/20" of a set, or its folder without a manifest.
std::string setName(const Value* set) {
  const std::string name = textOf(set, "Name");
  if (name.empty()) return textOf(set, "Folder");
  return name + " " + textOf(set, "Version");
}

void writeImpactSets(const Value* sets, Page* page) {
  page->openSection("sets", "The two reference sets");
  page->openTable("sets-table", "The two reference sets",
                  {"Role", "Name", "Version", "Made at", "Fingerprint", "Folder", "Manifest"});
  for (const Value& set : sets->GetArray()) {
    page->row({textOf(&set, "Role"), textOf(&set, "Name"), textOf(&set, "Version"),
               textOf(&set, "MadeAt"), textOf(&set, "Fingerprint"), textOf(&set, "Folder"),
               textOf(&set, "Manifest")});
  }
  page->closeTable();
  page->closeSection();
}

// A chart of up to top entries, and its table with the rest summed into a last row.
void writeCountedChart(const char* id, const std::string& title, const std::string& what,
                       const std::string& unit, const std::vector<Counted>& entries,
                       std::uint64_t total, const std::string& totalName, Page* page) {
  constexpr std::size_t kTop = 20;
  const std::string heading =
      entries.size() > kTop ? title + " (top " + std::to_string(kTop) + ")" : title;
  Chart chart{heading, what, unit, {}};
  for (std::size_t i = 0; i < entries.size() && i < kTop; ++i)
    chart.bars.push_back({entries[i].label, entries[i].count});
  if (chart.bars.empty()) {
    page->paragraph(title + ": none.");
    return;
  }
  page->figure(barChartSvg(chart));
  page->openTable(id, heading, {"#Rank", what, "#" + unit, "#Share of " + totalName});
  std::uint64_t rest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i < kTop) {
      page->row({std::to_string(i + 1), entries[i].label, count(entries[i].count),
                 share(entries[i].count, total)});
    } else {
      rest = sum(rest, entries[i].count);
    }
  }
  if (entries.size() > kTop) {
    const std::size_t more = entries.size() - kTop;
    page->row({"", count(more) + " more, together", count(rest), share(rest, total)}, "more");
  }
  page->closeTable();
}

std::string lineLabel(const std::string& line) { return line.empty() ? "(none)" : line; }

void writeImpactTransitions(const Value* s, Page* page) {
  const Value* transitions = arrayOf(s, "Transitions");
  if (transitions == nullptr) return;
  const std::uint64_t all = countOf(s, "Spells");
  const std::uint64_t spells = all > countOf(s, "NotGrouped") ? all - countOf(s, "NotGrouped") : 0;
  page->openSection("transitions", "Dominant service line: old to new");
  std::vector<Counted> changed;
  std::uint64_t unchanged = 0;
  for (const Value& t : transitions->GetArray()) {
    const Value* isChanged = memberOf(&t, "Changed");
    if (isChanged != nullptr && isChanged->IsBool() && isChanged->GetBool()) {
      // No-break spaces keep a transition on one line.
      changed.push_back({lineLabel(textOf(&t, "Old")) + "\xC2\xA0\xE2\x86\x92\xC2\xA0" +
                             lineLabel(textOf(&t, "New")),
                         countOf(&t, "Spells")});
    } else {
      unchanged = sum(unchanged, countOf(&t, "Spells"));
    }
  }
  writeCountedChart("transitions-table", "Changed dominant service lines", "Old \xE2\x86\x92 new",
                    "Spells", changed, spells, "grouped spells", page);
  page->paragraph(count(unchanged) + " grouped spells (" + share(unchanged, spells) +
                      ") kept their dominant service line. " +
                      "The spells file lists every spell with both dominant service lines.",
                  "note");
  page->closeSection();
}

std::vector<Counted> lineCounts(const Value* s, const char* name) {
  std::vector<Counted> list;
  if (const Value* entries = arrayOf(s, name)) {
    for (const Value& e : entries->GetArray())
      list.push_back({lineLabel(textOf(&e, "ServiceLine")), countOf(&e, "Episodes")});
  }
  return list;
}

void writeImpactLines(const Value* s, Page* page) {
  if (arrayOf(s, "Gained") == nullptr) return;
  const std::uint64_t episodes = countOf(s, "Episodes");
  page->openSection("service-lines", "Service lines gained and lost by episodes");
  writeCountedChart("gained-table", "Service lines gained by episodes", "Service line", "Episodes",
                    lineCounts(s, "Gained"), episodes, "episodes", page);
  writeCountedChart("lost-table", "Service lines lost by episodes", "Service line", "Episodes",
                    lineCounts(s, "Lost"), episodes, "episodes", page);
  page->closeSection();
}

// The section that lists the reference changes behind the explained spells.
void writeReferenceChanges(const Value* s, const Value* changes, Page* page) {
  const Value* sets = arrayOf(s, "References");
  std::string oldFolder, newFolder;
  if (sets != nullptr && sets->Size() == 2) {
    oldFolder = textOf(&(*sets)[0], "Folder");
    newFolder = textOf(&(*sets)[1], "Folder");
  }
  page->openSection("reference-changes", "What changed in the reference data");
  if (changes->Empty()) {
    page->paragraph("No spell changed, or none could be explained.");
  } else {
    page->openTable("reference-changes-table", "Changes behind the explained spells",
                    {"Change (as ktl-ref diff words it)", "#Explained spells"});
    for (const Value& c : changes->GetArray())
      page->row({textOf(&c, "Change"), count(countOf(&c, "ExplainedSpells"))});
    page->closeTable();
  }
  page->paragraph(
      "Found by walking the first spell of each of the commonest changes under both "
      "sets. ktl-ref diff " +
          oldFolder + " " + newFolder + " lists every difference of the two sets.",
      "note");
  page->closeSection();
}

// An explained spell's key, its parts joined by ':', or its id when it has no key.
std::string explainedSpellKey(const Value& e) {
  std::string key;
  if (const Value* keys = memberOf(&e, "SpellKey")) {
    for (const auto& member : keys->GetObject())
      key += (key.empty() ? "" : ":") + textOf(&member.value);
  }
  if (key.empty()) key = textOf(&e, "SpellId");
  return key;
}

// Where the two walks of a comparison part (*where) and what changed there (*what), each
// parting or change after the first set off by "; ".
void describePartings(const Value* comparison, std::string* where, std::string* what) {
  const Value* partings = arrayOf(comparison, "Partings");
  if (partings == nullptr) return;
  for (const Value& p : partings->GetArray()) {
    if (!where->empty()) *where += "; ";
    const Value* episode = memberOf(&p, "Episode");
    *where += (episode != nullptr && episode->IsUint64()
                   ? "episode " + std::to_string(episode->GetUint64() + 1) + ": "
                   : std::string("spell: ")) +
              textOf(&p, "Step") + " (" + textOf(&p, "Old") + " \xE2\x86\x92 " + textOf(&p, "New") +
              ")";
    if (const Value* list = arrayOf(&p, "Changes")) {
      for (const Value& c : list->GetArray()) *what += (what->empty() ? "" : "; ") + textOf(&c);
    }
  }
}

void writeExplainedRow(const Value& e, Page* page) {
  const Value* comparison = memberOf(&e, "Comparison");
  const std::string change = lineLabel(textOf(memberOf(comparison, "Old"), "DominantServiceLine")) +
                             "\xC2\xA0\xE2\x86\x92\xC2\xA0" +
                             lineLabel(textOf(memberOf(comparison, "New"), "DominantServiceLine"));
  std::string where, what;
  describePartings(comparison, &where, &what);
  page->raw("<tr><td class=\"n\">");
  page->text(count(countOf(&e, "Record")));
  page->raw("</td><td>");
  page->text(explainedSpellKey(e));
  page->raw("</td><td>");
  page->text(change);
  page->raw("</td><td>");
  page->text(where);
  page->raw("</td><td>");
  page->text(what);
  page->raw("</td><td class=\"value\">");
  page->text(textOf(&e, "Command"));
  page->raw("</td></tr>\n");
}

void writeImpactCauses(const Value* s, Page* page) {
  const Value* explained = arrayOf(s, "Explained");
  const Value* changes = arrayOf(s, "ReferenceChanges");
  if (explained == nullptr || changes == nullptr) return;
  writeReferenceChanges(s, changes, page);
  if (explained->Empty()) return;
  page->openSection("explained", "The spells of the commonest changes, explained");
  page->openTable("explained-table", "Where the two walks part",
                  {"#Record", "Spell", "Old \xE2\x86\x92 new", "Where the walks part",
                   "What changed", "The command that shows it all"});
  for (const Value& e : explained->GetArray()) writeExplainedRow(e, page);
  page->closeTable();
  page->closeSection();
}

void writeImpactRun(const Value* s, Page* page) {
  page->openSection("run", "This run");
  page->openTable("run-table", "This run", {"What", "Value"});
  const Value* input = memberOf(s, "Input");
  page->fact("Input", textOf(input, "Path"), true);
  page->fact("Input format", textOf(input, "Format") + ", " + textOf(input, "Encoding"));
  page->fact("Mode", textOf(input, "Mode"));
  page->fact("Started", textOf(s, "Start"));
  page->fact("Finished", textOf(s, "Finish"));
  page->fact("Grouped with",
             textOf(memberOf(s, "Tool"), "Name") + " " + textOf(memberOf(s, "Tool"), "Version"));
  page->fact("Plug-in", textOf(memberOf(s, "Plugin"), "Name") + " " +
                            textOf(memberOf(s, "Plugin"), "Version"));
  if (const Value* files = arrayOf(s, "Files")) {
    std::string list;
    for (const Value& f : files->GetArray()) list += (list.empty() ? "" : ", ") + textOf(&f);
    page->fact("Files", list, true);
  }
  page->closeTable();
  page->closeSection();
}

}  // namespace

std::string renderImpactReport(const Value& summary) {
  const Value* s = &summary;
  Page page;
  std::string input = textOf(memberOf(s, "Input"), "Path");
  if (input == "-") input = "standard input";
  const Value* sets = arrayOf(s, "References");
  std::string oldName = "the old set", newName = "the new set";
  if (sets != nullptr && sets->Size() == 2) {
    oldName = setName(&(*sets)[0]);
    newName = setName(&(*sets)[1]);
  }
  page.raw(pageHead("Reference data impact: " + input));
  page.raw("<header>\n<h1>");
  page.text("Reference data impact");
  page.raw("</h1>\n");
  page.paragraph(input + ", grouped " + textOf(s, "Start") + " under " + oldName + " and then " +
                     newName + " with " + textOf(memberOf(s, "Plugin"), "Name") + " " +
                     textOf(memberOf(s, "Plugin"), "Version"),
                 "lead");
  const std::uint64_t spells = countOf(s, "Spells");
  const std::uint64_t episodes = countOf(s, "Episodes");
  writeCardList({{"spells", count(spells)},
                 {"dominant service line changed", count(countOf(s, "DominantServiceLineChanged"))},
                 {"of the spells", share(countOf(s, "DominantServiceLineChanged"), spells)},
                 {"dominant NPoC changed", count(countOf(s, "DominantNpocChanged"))},
                 {"episodes", count(episodes)},
                 {"episodes with service lines changed",
                  count(countOf(s, "EpisodesWithServiceLinesChanged"))},
                 {"not grouped", count(countOf(s, "NotGrouped"))}},
                &page);
  page.raw("</header>\n<main>\n");
  if (sets != nullptr) writeImpactSets(sets, &page);
  writeImpactTransitions(s, &page);
  writeImpactLines(s, &page);
  writeImpactCauses(s, &page);
  writeImpactRun(s, &page);
  page.raw("</main>\n<footer>");
  page.text(
      "Written by ktl impact from its summary. This page holds no script and fetches "
      "nothing.");
  page.raw("</footer>\n</body>\n</html>\n");
  return page.take();
}

bool renderImpactReport(std::string_view summaryJson, std::string* page, std::string* error) {
  rapidjson::Document summary;
  std::string problem;
  if (!parseJsonWithin(summaryJson, kSummaryLimits, &summary, &problem)) {
    *error = "the summary cannot be read: " + problem;
    return false;
  }
  if (summary.HasParseError() || !summary.IsObject() ||
      !summary.HasMember("DominantServiceLineChanged")) {
    *error = "the summary is not the JSON summary of a ktl impact run";
    return false;
  }
  *page = renderImpactReport(summary);
  return true;
}

bool writeImpactReport(std::string_view summaryJson, const std::string& path, std::string* error) {
  std::string page;
  if (!renderImpactReport(summaryJson, &page, error)) return false;
  OutputFile file;
  if (!file.open(path, error)) return false;
  if (!file.write(page) || !file.commit(error)) {
    if (error->empty()) *error = "cannot write the report " + path;
    return false;
  }
  return true;
}

std::string renderRunReport(const Value& summary) {
  const Value* s = &summary;
  Page page;
  std::string input = textOf(memberOf(s, "Input"), "Path");
  if (input == "-") input = "standard input";
  page.raw(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing on the page may run or be fetched, whatever a value holds.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  page.text("Run report: " + (input.empty() ? std::string("ktl group") : input));
  page.raw("</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<header>\n<h1>");
  page.text("Run report");
  page.raw("</h1>\n");
  page.paragraph((input.empty() ? std::string() : input + ", ") + "grouped " + textOf(s, "Start") +
                     " with " + textOf(memberOf(s, "Plugin"), "Name") + " " +
                     textOf(memberOf(s, "Plugin"), "Version"),
                 "lead");
  writeCards(s, &page);
  page.raw("</header>\n<main>\n");
  writeHints(s, &page);
  writeFailedEpisodeSpells(s, &page);
  writeOutcomes(s, &page);
  writeServiceLines(s, &page);
  writeSpellBreakdown(s, kProviders, &page);
  writeSpellBreakdown(s, kSpecialties, &page);
  writeNpocs(s, &page);
  writeEpisodesPerSpell(s, &page);
  writeErrors(s, &page);
  writeRun(s, &page);
  page.raw("</main>\n<footer>");
  page.text(
      "Written by ktl from the run's summary. This page holds no script and fetches "
      "nothing: it reads the same from disk, on paper and on a small screen.");
  page.raw("</footer>\n</body>\n</html>\n");
  return page.take();
}

bool renderRunReport(std::string_view summaryJson, std::string* page, std::string* error) {
  rapidjson::Document summary;
  std::string problem;
  if (!parseJsonWithin(summaryJson, kSummaryLimits, &summary, &problem)) {
    *error = "the summary cannot be read: " + problem;
    return false;
  }
  if (summary.HasParseError() || !summary.IsObject() || !summary.HasMember("Spells")) {
    *error = "the summary is not the JSON summary of a ktl group run";
    return false;
  }
  *page = renderRunReport(summary);
  return true;
}

bool writeRunReport(std::string_view summaryJson, const std::string& path, std::string* error) {
  std::string page;
  if (!renderRunReport(summaryJson, &page, error)) return false;
  OutputFile file;
  if (!file.open(path, error)) return false;
  if (!file.write(page) || !file.commit(error)) {
    if (error->empty()) *error = "cannot write the report " + path;
    return false;
  }
  return true;
}

}  // namespace report
}  // namespace ktl
