// ktl impact: groups one input under two reference folders, one after the other in this one
// process (the plug-in is one instance per process), and writes what changed per spell and
// per episode, a table of the dominant service line's transitions and a summary.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "batch/csv.h"
#include "batch/group_plan.h"
#include "batch/spell_input.h"
#include "ktl/commands.h"
#include "ktl/group_options.h"
#include "output_file.h"
#include "report/html_text.h"
#include "report/svg_chart.h"

namespace ktl {
namespace cli {

static const char kImpactHelp[] =
    "usage: ktl impact --ref OLD --ref NEW INPUT -o PREFIX [options]\n"
    "\n"
    "Groups every spell of INPUT (a JSON-lines file of requests or an episode extract, read\n"
    "as ktl group reads it; - for standard input) with the reference folder OLD, then again\n"
    "with NEW, and writes what the new reference data changes:\n"
    "  PREFIX.spells.csv       per spell: record, spell Id, the dominant service line and NPoC\n"
    "                          under both folders, and whether each changed\n"
    "  PREFIX.transitions.csv  the dominant service line old -> new with the count of spells,\n"
    "                          most frequent first (unchanged lines included)\n"
    "  PREFIX.episodes.csv     per episode whose service lines changed: record, spell and\n"
    "                          episode Id, the service lines gained and lost\n"
    "  PREFIX.summary.json     the counts below, as JSON\n"
    "  PREFIX.report.html      with --report: a page with the counts and charts of the\n"
    "                          dominant service line's changes and the service lines gained\n"
    "                          and lost\n"
    "and prints a summary. Records that could not be grouped count apart.\n"
    "\n"
    "Options:\n"
    "  --ref FOLDER           given twice: the old folder, then the new one (required)\n"
    "  -o, --output PREFIX    the prefix of the four files (required)\n"
    "  --format jsonl|csv     the input's format (default: csv for a .csv name, else jsonl)\n"
    "  --mode APC|NAC         the mode of requests built from an extract (default APC)\n"
    "  --column-map FILE      the extract's column map (as for ktl group)\n"
    "  --normalise-codes      normalise diagnosis and procedure codes first (as ktl group)\n";
// After kInputReadingHelp.
static const char kImpactHelpLater[] =
    "  --no-verify            prepare without checking the reference folders against their\n"
    "                         manifests\n"
    "  --key-file FILE        the file that holds the reference key, for both folders\n";
// After pluginOptionHelp.
static const char kImpactHelpLast[] =
    "  --report               also write PREFIX.report.html\n"
    "  --quiet                print no summary\n"
    "\n"
    "Unlike ktl group, which streams, impact holds every request of INPUT in memory (about\n"
    "1.6 kB a spell), since it groups them twice; split a very large input.\n"
    "\n"
    "Exit status: 0 done; 1 done, with records that could not be grouped; 2 failure.\n";

namespace {

struct EpisodeOutcome {
  std::string id;
  std::vector<std::string> serviceLines;
};

// What one response says of a spell.
struct SpellOutcome {
  bool isGrouped = false;
  std::string id;
  std::string dominant;
  std::string npoc;
  std::vector<EpisodeOutcome> episodes;
};

std::string textMember(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

SpellOutcome readOutcome(std::string_view response) {
  SpellOutcome outcome;
  rapidjson::Document document;
  document.Parse(response.data(), response.size());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("Success")) {
    return outcome;
  }
  outcome.isGrouped = true;
  outcome.id = textMember(document, "Id");
  outcome.dominant = textMember(document, "DominantServiceLine");
  outcome.npoc = textMember(document, "DominantNpoc");
  auto episodes = document.FindMember("Episodes");
  if (episodes == document.MemberEnd() || !episodes->value.IsArray()) return outcome;
  for (const auto& episode : episodes->value.GetArray()) {
    if (!episode.IsObject()) continue;
    EpisodeOutcome& out = outcome.episodes.emplace_back();
    out.id = textMember(episode, "Id");
    auto lines = episode.FindMember("ServiceLine");
    if (lines != episode.MemberEnd() && lines->value.IsArray()) {
      for (const auto& line : lines->value.GetArray()) {
        if (line.IsString())
          out.serviceLines.emplace_back(line.GetString(), line.GetStringLength());
      }
    }
  }
  return outcome;
}

struct ImpactOptions {
  std::vector<std::string> refs;
  GroupOptions group;
  bool report = false;
  bool help = false;
};

bool parseImpactOptions(const std::vector<std::string>& args, ImpactOptions* options,
                        std::string* error) {
  // --ref is given twice, which the option table does not take: it is read here first.
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--ref" && i + 1 < args.size()) {
      options->refs.push_back(args[++i]);
    } else if (args[i].rfind("--ref=", 0) == 0) {
      options->refs.push_back(args[i].substr(6));
    } else {
      rest.push_back(args[i]);
    }
  }
  GroupOptions& g = options->group;
  std::vector<std::string> inputs;
  OptionParser parser("ktl impact");
  parser.help(&options->help)
      .text({"-o", "--output"}, &g.output)
      .choice("--format", {"jsonl", "csv"}, &g.format)
      .choice("--mode", {"APC", "NAC"}, &g.mode)
      .text({"--column-map"}, &g.columnMap)
      .flag({"--normalise-codes"}, &g.normaliseCodes)
      .flag({"--no-verify"}, &g.noVerify)
      .text({"--key-file"}, &g.keyFile)
      .text({"--plugin"}, &g.plugin)
      .flag({"--quiet"}, &g.quiet)
      .flag({"--report"}, &options->report)
      .operands(1, &inputs, "give one input, not several");
  addInputReadingOptions(parser, &g);
  if (!parser.parse(rest, error)) return false;
  if (options->help) return true;
  if (options->refs.size() != 2) {
    *error = "name the two reference folders: --ref OLD --ref NEW";
    return false;
  }
  if (inputs.empty()) {
    *error = "name the input: ktl impact --ref OLD --ref NEW INPUT -o PREFIX";
    return false;
  }
  g.input = inputs.front();
  if (g.output.empty() || g.output == "-") {
    *error = "impact writes four files: name their prefix with -o PREFIX";
    return false;
  }
  g.ref = options->refs.front();
  g.outputFormat = "jsonl";
  return true;
}

// Prepares plugin with folder and groups every spell; outcomes[i] answers spells[i].
bool groupAll(const Plugin& plugin, const std::string& folder, const GroupOptions& o,
              const std::vector<InputSpell>& spells, std::vector<SpellOutcome>* outcomes,
              std::string* error) {
  Preparation preparation;
  if (!preparePlugin(plugin, folder, o.keyFile, true, o.noVerify, &preparation, error)) {
    return false;
  }
  if (!preparation.prepared) {
    *error = folder + ": " + preparationFailureText(preparation, true);
    return false;
  }
  std::vector<char> buffer(65536);
  outcomes->assign(spells.size(), SpellOutcome());
  for (std::size_t i = 0; i < spells.size(); ++i) {
    if (!spells[i].built.problem.empty()) continue;
    std::string_view response;
    std::size_t retries = 0;
    if (plugin.process(spells[i].built.json, buffer, &response, &retries)) {
      (*outcomes)[i] = readOutcome(response);
    }
  }
  return true;
}

// The lines of after not in before, each as often as it is there more.
std::vector<std::string> gained(std::vector<std::string> before, std::vector<std::string> after) {
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::vector<std::string> result;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(result));
  return result;
}

struct ImpactCounts {
  std::uint64_t spells = 0;
  std::uint64_t notGrouped = 0;
  std::uint64_t dominantChanged = 0;
  std::uint64_t npocChanged = 0;
  std::uint64_t episodes = 0;
  std::uint64_t episodesChanged = 0;
  // For the report: changed transitions, and service lines gained and lost by episodes.
  std::vector<ChartBar> transitions;
  std::map<std::string, std::uint64_t> gained;
  std::map<std::string, std::uint64_t> lost;
};

// The largest entries first, at most kMostBars of them.
constexpr std::size_t kMostBars = 20;
std::vector<ChartBar> largestBars(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<ChartBar> bars;
  for (const auto& [label, value] : counts)
    bars.push_back({label.empty() ? "(none)" : label, value});
  std::stable_sort(bars.begin(), bars.end(),
                   [](const ChartBar& a, const ChartBar& b) { return a.value > b.value; });
  if (bars.size() > kMostBars) bars.resize(kMostBars);
  return bars;
}

std::string renderImpactReport(const std::vector<std::string>& refs, const ImpactCounts& c) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Reference data impact</title><style>body{font-family:sans-serif;margin:2em}"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.3em .6em;"
      "text-align:left}</style></head><body>\n<h1>Reference data impact</h1>\n<p>From <code>" +
      escapeHtml(refs[0]) + "</code> to <code>" + escapeHtml(refs[1]) + "</code></p>\n<table>";
  const std::pair<const char*, std::uint64_t> rows[] = {
      {"Spells", c.spells},
      {"Dominant service line changed", c.dominantChanged},
      {"Dominant NPoC changed", c.npocChanged},
      {"Episodes", c.episodes},
      {"Episodes with service lines changed", c.episodesChanged},
      {"Not grouped", c.notGrouped}};
  for (const auto& [name, value] : rows) {
    page += "<tr><th>" + std::string(name) + "</th><td>" + std::to_string(value) + "</td></tr>";
  }
  page += "</table>\n";
  std::vector<ChartBar> transitions = c.transitions;
  if (transitions.size() > kMostBars) transitions.resize(kMostBars);
  const Chart charts[] = {
      {"Dominant service line changes (old -> new)", "Transition", "Spells", transitions},
      {"Service lines gained by episodes", "Service line", "Episodes", largestBars(c.gained)},
      {"Service lines lost by episodes", "Service line", "Episodes", largestBars(c.lost)}};
  for (const Chart& chart : charts) {
    if (chart.bars.empty()) {
      page += "<p>" + escapeHtml(chart.title) + ": none.</p>\n";
    } else {
      page += barChartSvg(chart) + "\n";
    }
  }
  return page + "</body></html>\n";
}

// Spells per (old, new) dominant service line.
using Transitions = std::map<std::pair<std::string, std::string>, std::uint64_t>;

// The rows of the episodes of one spell whose service lines changed, counted into *counts.
void appendEpisodeChanges(std::uint64_t record, const SpellOutcome& a, const SpellOutcome& b,
                          ImpactCounts* counts, std::string* episodeText) {
  const std::size_t episodes = std::min(a.episodes.size(), b.episodes.size());
  counts->episodes += episodes;
  for (std::size_t e = 0; e < episodes; ++e) {
    const auto& before = a.episodes[e].serviceLines;
    const auto& after = b.episodes[e].serviceLines;
    const std::vector<std::string> plus = gained(before, after);
    const std::vector<std::string> minus = gained(after, before);
    if (plus.empty() && minus.empty()) continue;
    ++counts->episodesChanged;
    for (const std::string& line : plus) ++counts->gained[line];
    for (const std::string& line : minus) ++counts->lost[line];
    const auto same = [](const std::string& line) { return line; };
    CsvRowWriter(episodeText)
        .number(record)
        .field(a.id)
        .field(a.episodes[e].id)
        .joined(plus, same)
        .joined(minus, same)
        .end();
  }
}

// The text of PREFIX.spells.csv and PREFIX.episodes.csv, with the transitions of the
// dominant service line counted.
void compareSpells(const std::vector<InputSpell>& spells, const std::vector<SpellOutcome>& old,
                   const std::vector<SpellOutcome>& now, ImpactCounts* counts,
                   Transitions* transitions, std::string* spellText, std::string* episodeText) {
  CsvRowWriter(spellText)
      .field("record")
      .field("spell_id")
      .field("old_dominant_service_line")
      .field("new_dominant_service_line")
      .field("dominant_changed")
      .field("old_dominant_npoc")
      .field("new_dominant_npoc")
      .field("npoc_changed")
      .end();
  CsvRowWriter(episodeText)
      .field("record")
      .field("spell_id")
      .field("episode_id")
      .field("gained")
      .field("lost")
      .end();
  for (std::size_t i = 0; i < spells.size(); ++i) {
    ++counts->spells;
    const SpellOutcome& a = old[i];
    const SpellOutcome& b = now[i];
    if (!a.isGrouped || !b.isGrouped) {
      ++counts->notGrouped;
      continue;
    }
    const bool isDominantChanged = a.dominant != b.dominant;
    const bool isNpocChanged = a.npoc != b.npoc;
    counts->dominantChanged += isDominantChanged;
    counts->npocChanged += isNpocChanged;
    ++(*transitions)[{a.dominant, b.dominant}];
    CsvRowWriter(spellText)
        .number(spells[i].record)
        .field(a.id)
        .field(a.dominant)
        .field(b.dominant)
        .flag(isDominantChanged)
        .field(a.npoc)
        .field(b.npoc)
        .flag(isNpocChanged)
        .end();
    appendEpisodeChanges(spells[i].record, a, b, counts, episodeText);
  }
}

// The text of PREFIX.transitions.csv, most frequent first; the changed ones go to the report.
std::string transitionTable(const Transitions& transitions, ImpactCounts* counts) {
  std::vector<std::pair<std::pair<std::string, std::string>, std::uint64_t>> table(
      transitions.begin(), transitions.end());
  std::stable_sort(table.begin(), table.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  std::string text;
  CsvRowWriter(&text)
      .field("old_dominant_service_line")
      .field("new_dominant_service_line")
      .field("spells")
      .field("changed")
      .end();
  for (const auto& [pair, count] : table) {
    if (pair.first != pair.second) {
      counts->transitions.push_back({(pair.first.empty() ? "(none)" : pair.first) + " -> " +
                                         (pair.second.empty() ? "(none)" : pair.second),
                                     count});
    }
    CsvRowWriter(&text)
        .field(pair.first)
        .field(pair.second)
        .number(count)
        .flag(pair.first != pair.second)
        .end();
  }
  return text;
}

std::string impactSummaryJson(const ImpactCounts& c) {
  return "{\"Spells\":" + std::to_string(c.spells) +
         ",\"NotGrouped\":" + std::to_string(c.notGrouped) +
         ",\"DominantServiceLineChanged\":" + std::to_string(c.dominantChanged) +
         ",\"DominantNpocChanged\":" + std::to_string(c.npocChanged) +
         ",\"Episodes\":" + std::to_string(c.episodes) +
         ",\"EpisodesWithServiceLinesChanged\":" + std::to_string(c.episodesChanged) + "}\n";
}

// The files impact writes under prefix, the summary last (readers look for it), with the
// report before it when asked for.
std::vector<std::string> impactOutputs(const std::string& prefix, bool report) {
  std::vector<std::string> paths = {prefix + ".spells.csv", prefix + ".transitions.csv",
                                    prefix + ".episodes.csv"};
  if (report) paths.push_back(prefix + ".report.html");
  paths.push_back(prefix + ".summary.json");
  return paths;
}

// Refuses, as ktl group does, an output that is a file impact reads (in either folder) or
// another of its outputs; checked before anything is read or written.
bool checkImpactTargets(const ImpactOptions& options, std::string* error) {
  std::vector<NamedOutput> written;
  for (const std::string& path : impactOutputs(options.group.output, options.report))
    written.push_back({path, outputWho(path), "-o"});
  *error = outputSetRefusal(written, runInputs(options.group, options.refs));
  return error->empty();
}

bool writeImpact(const ImpactOptions& options, const std::vector<InputSpell>& spells,
                 const std::vector<SpellOutcome>& old, const std::vector<SpellOutcome>& now,
                 ImpactCounts* counts, std::string* error) {
  const std::vector<std::string> paths = impactOutputs(options.group.output, options.report);
  std::vector<OutputFile> files(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!files[i].open(paths[i], error)) return false;
  }
  std::string spellText, episodeText;
  Transitions transitions;
  compareSpells(spells, old, now, counts, &transitions, &spellText, &episodeText);
  std::vector<std::string> texts = {spellText, transitionTable(transitions, counts), episodeText};
  if (options.report) texts.push_back(renderImpactReport(options.refs, *counts));
  texts.push_back(impactSummaryJson(*counts));
  std::vector<OutputFile*> set;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].write(texts[i])) {
      *error = "writing " + paths[i] + " failed";
      return false;
    }
    set.push_back(&files[i]);
  }
  // One set, the summary last: never some files of this run beside others of an earlier one.
  return commitOutputSet(set, error) == SetState::Committed;
}

}  // namespace

int runImpact(const std::vector<std::string>& args) {
  ImpactOptions options;
  std::string error;
  if (!parseImpactOptions(args, &options, &error)) {
    reportError("impact", error);
    return kExitFailure;
  }
  if (options.help) {
    printHelp(
        {kImpactHelp, kInputReadingHelp, kImpactHelpLater, pluginOptionHelp(25), kImpactHelpLast});
    return kExitSuccess;
  }
  GroupPlan plan;
  std::vector<InputSpell> spells;
  Plugin plugin;
  std::vector<SpellOutcome> old, now;
  ImpactCounts counts;
  // The run is planned as group's with no output of its own: impact's files are checked here.
  GroupOptions planned = options.group;
  planned.output.clear();
  if (!checkImpactTargets(options, &error) || !planGroup(planned, &plan, &error) ||
      !readAllSpells(plan, &spells, &error) || !plugin.open(plan.options.plugin, &error) ||
      !groupAll(plugin, options.refs[0], plan.options, spells, &old, &error) ||
      !groupAll(plugin, options.refs[1], plan.options, spells, &now, &error) ||
      !writeImpact(options, spells, old, now, &counts, &error)) {
    reportError("impact", error);
    return kExitFailure;
  }
  if (!plan.options.quiet) {
    std::printf("spells                          %llu\n",
                static_cast<unsigned long long>(counts.spells));
    std::printf("dominant service line changed   %llu\n",
                static_cast<unsigned long long>(counts.dominantChanged));
    std::printf("dominant NPoC changed           %llu\n",
                static_cast<unsigned long long>(counts.npocChanged));
    std::printf("episodes with service lines changed  %llu of %llu\n",
                static_cast<unsigned long long>(counts.episodesChanged),
                static_cast<unsigned long long>(counts.episodes));
    if (counts.notGrouped > 0) {
      std::printf("not grouped                     %llu\n",
                  static_cast<unsigned long long>(counts.notGrouped));
    }
  }
  return counts.notGrouped > 0 ? kExitRecordErrors : kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
