// ktl impact: groups one input under two reference folders, one after the other in this one
// process (the plug-in is one instance per process), and writes what changed per spell and
// per episode, a table of the dominant service line's transitions and a summary.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "batch/csv.h"
#include "batch/group_plan.h"
#include "batch/progress.h"
#include "batch/spell_comparison.h"
#include "batch/spell_input.h"
#include "ktl/commands.h"
#include "ktl/group_options.h"
#include "ktl/trace_printer.h"
#include "output_file.h"
#include "platform.h"
#include "report/html_report.h"
#include "text_encoding.h"

namespace ktl {
namespace cli {

static const char kImpactHelp[] =
    "usage: ktl impact --ref OLD --ref NEW INPUT -o PREFIX [options]\n"
    "       ktl impact --ref OLD --ref NEW INPUT --explain KEY [options]\n"
    "\n"
    "Groups every spell of INPUT (a JSON-lines file of requests or an episode extract, read\n"
    "as ktl group reads it; - for standard input) with the reference folder OLD, then again\n"
    "with NEW, and writes what the new reference data changes:\n"
    "  PREFIX.spells.csv       per spell: the dominant service line and NPoC under both\n"
    "                          folders, and whether each changed\n"
    "  PREFIX.transitions.csv  the dominant service line old -> new with the count of spells,\n"
    "                          the changed pairs first, most frequent first\n"
    "  PREFIX.episodes.csv     per episode whose service lines changed: the service lines\n"
    "                          gained and lost, each joined by ';'\n"
    "  PREFIX.service_lines.csv  the same, one row per episode and service line gained or lost\n"
    "  PREFIX.summary.json     the counts, both folders' manifests and fingerprints, the input,\n"
    "                          the time, ktl's and the plug-in's versions, the transitions and,\n"
    "                          for the spells of the commonest changes, where their two\n"
    "                          walks part and what changed there\n"
    "  PREFIX.report.html      with --report: the same as a page\n"
    "and prints a summary. The rows of the CSV files start with the key and provenance columns\n"
    "ktl group writes (Record, Line, Mode, the spell-key columns, SpellId, EpisodeId), so they\n"
    "join with its outputs. Records that could not be grouped count apart.\n"
    "\n"
    "With --explain KEY, writes no files and prints instead what ktl explain --ref OLD --ref NEW\n"
    "prints for the spell KEY of INPUT: both outcomes and, per episode, where the two walks\n"
    "part. KEY is a spell's key as the rows of PREFIX.spells.csv give it: its spell-key\n"
    "columns joined by ':' (PROCODET:PROVSPNO; for JSON lines, the PROCODET and the Id).\n"
    "\n"
    "Options:\n"
    "  --ref FOLDER           given twice: the old folder, then the new one (required)\n"
    "  -o, --output PREFIX    the prefix of the output files (required)\n"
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
    "  --explain KEY          print the two-set account of the spell KEY instead (-o and\n"
    "                         --report are then not needed)\n"
    "  --json                 with --explain, print it as ktl explain --json does\n"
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
  std::string explainKey;  // --explain: the spell to account for, instead of the run
  bool json = false;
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
      .text({"--explain"}, &options->explainKey)
      .flag({"--json"}, &options->json)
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
  if (options->json && options->explainKey.empty()) {
    *error = "--json prints the account of one spell: give it with --explain KEY";
    return false;
  }
  if (!options->explainKey.empty()) {
    // One spell's account is printed; the run's files are not written.
    g.output.clear();
    options->report = false;
  } else if (g.output.empty() || g.output == "-") {
    *error = "impact writes several files: name their prefix with -o PREFIX";
    return false;
  }
  g.ref = options->refs.front();
  g.outputFormat = "jsonl";
  return true;
}

// One of the two folders, as it was prepared.
struct ImpactSet {
  std::string role;  // "Old" or "New"
  std::string folder;
  Preparation preparation;
};

// Prepares plugin with set's folder; false with a message when it cannot be used.
bool prepareSet(const Plugin& plugin, const GroupOptions& o, ImpactSet* set, std::string* error) {
  if (!preparePlugin(plugin, set->folder, o.keyFile, true, o.noVerify, &set->preparation, error)) {
    return false;
  }
  if (!set->preparation.prepared) {
    *error = set->folder + ": " + preparationFailureText(set->preparation, true);
    return false;
  }
  return true;
}

// Prepares plugin with set and groups every spell; outcomes[i] answers spells[i].
bool groupAll(const Plugin& plugin, const GroupOptions& o, const std::vector<InputSpell>& spells,
              ImpactSet* set, std::vector<SpellOutcome>* outcomes, std::string* error) {
  if (!prepareSet(plugin, o, set, error)) return false;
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

// Spells per (old, new) dominant service line.
using Transitions = std::map<std::pair<std::string, std::string>, std::uint64_t>;

// One spell explained under both sets, for the summary and the page.
struct ExplainedSpell {
  std::size_t index = 0;  // into the spells
  SpellComparison comparison;
  std::string command;  // the ktl explain that shows it in full
};

struct ImpactResult {
  std::uint64_t spells = 0;
  std::uint64_t notGrouped = 0;
  std::uint64_t dominantChanged = 0;
  std::uint64_t npocChanged = 0;
  std::uint64_t episodes = 0;
  std::uint64_t episodesChanged = 0;
  std::uint64_t linesGained = 0;
  std::uint64_t linesLost = 0;
  Transitions transitions;
  std::map<std::string, std::uint64_t> gained;  // episodes per service line gained
  std::map<std::string, std::uint64_t> lost;
  std::vector<ExplainedSpell> explained;
  std::string start;
  std::string finish;
};

// The key and provenance cells every row starts with: Record, Line, Mode, the spell-key
// columns, SpellId (and EpisodeId, which the caller adds).
void startRow(CsvRowWriter& row, const InputSpell& spell, std::uint64_t line,
              std::size_t keyColumns) {
  row.number(spell.record).number(line).field(spell.built.mode);
  for (std::size_t k = 0; k < keyColumns; ++k) {
    row.field(k < spell.built.spellKey.size() ? spell.built.spellKey[k] : std::string());
  }
  row.field(spell.built.spellId);
}

std::string headerOf(const std::vector<std::string>& keyColumns,
                     std::initializer_list<const char*> rest) {
  std::string text;
  CsvRowWriter row(&text);
  row.field("Record").field("Line").field("Mode");
  for (const std::string& column : keyColumns) row.field(column);
  row.field("SpellId");
  for (const char* name : rest) row.field(name);
  row.end();
  return text;
}

// The texts of PREFIX.spells.csv, PREFIX.episodes.csv and PREFIX.service_lines.csv.
struct ImpactTables {
  std::string spells;
  std::string episodes;
  std::string serviceLines;
  std::string transitions;
};

void compareEpisodes(const InputSpell& spell, const SpellOutcome& a, const SpellOutcome& b,
                     std::size_t keyColumns, ImpactResult* result, ImpactTables* tables) {
  const std::size_t episodes = std::min(a.episodes.size(), b.episodes.size());
  result->episodes += episodes;
  for (std::size_t e = 0; e < episodes; ++e) {
    const auto& before = a.episodes[e].serviceLines;
    const auto& after = b.episodes[e].serviceLines;
    const std::vector<std::string> plus = gained(before, after);
    const std::vector<std::string> minus = gained(after, before);
    if (plus.empty() && minus.empty()) continue;
    ++result->episodesChanged;
    result->linesGained += plus.size();
    result->linesLost += minus.size();
    for (const std::string& line : plus) ++result->gained[line];
    for (const std::string& line : minus) ++result->lost[line];
    const std::uint64_t line = e < spell.episodeLines.size() ? spell.episodeLines[e] : spell.line;
    const std::string& episodeId =
        e < spell.built.episodeIds.size() ? spell.built.episodeIds[e] : a.episodes[e].id;
    const auto same = [](const std::string& text) { return text; };
    CsvRowWriter row(&tables->episodes);
    startRow(row, spell, line, keyColumns);
    row.field(episodeId).joined(plus, same).joined(minus, same).end();
    for (const auto& [lines, change] :
         {std::pair<const std::vector<std::string>*, const char*>{&plus, "gained"},
          {&minus, "lost"}}) {
      for (const std::string& serviceLine : *lines) {
        CsvRowWriter longRow(&tables->serviceLines);
        startRow(longRow, spell, line, keyColumns);
        longRow.field(episodeId).field(serviceLine).field(change).end();
      }
    }
  }
}

void compareSpells(const std::vector<InputSpell>& spells, const std::vector<SpellOutcome>& old,
                   const std::vector<SpellOutcome>& now, const std::vector<std::string>& keys,
                   ImpactResult* result, ImpactTables* tables) {
  tables->spells = headerOf(
      keys, {"OldDominantServiceLine", "NewDominantServiceLine", "DominantServiceLineChanged",
             "OldDominantNpoc", "NewDominantNpoc", "DominantNpocChanged"});
  tables->episodes = headerOf(keys, {"EpisodeId", "Gained", "Lost"});
  tables->serviceLines = headerOf(keys, {"EpisodeId", "ServiceLine", "Change"});
  for (std::size_t i = 0; i < spells.size(); ++i) {
    ++result->spells;
    const SpellOutcome& a = old[i];
    const SpellOutcome& b = now[i];
    if (!a.isGrouped || !b.isGrouped) {
      ++result->notGrouped;
      continue;
    }
    const bool isDominantChanged = a.dominant != b.dominant;
    const bool isNpocChanged = a.npoc != b.npoc;
    result->dominantChanged += isDominantChanged;
    result->npocChanged += isNpocChanged;
    ++result->transitions[{a.dominant, b.dominant}];
    CsvRowWriter row(&tables->spells);
    startRow(row, spells[i], spells[i].line, keys.size());
    row.field(a.dominant)
        .field(b.dominant)
        .flag(isDominantChanged)
        .field(a.npoc)
        .field(b.npoc)
        .flag(isNpocChanged)
        .end();
    compareEpisodes(spells[i], a, b, keys.size(), result, tables);
  }
}

using TransitionRow = std::pair<std::pair<std::string, std::string>, std::uint64_t>;

// The changed pairs first, each part most frequent first.
std::vector<TransitionRow> orderedTransitions(const Transitions& transitions) {
  std::vector<TransitionRow> table(transitions.begin(), transitions.end());
  std::stable_sort(table.begin(), table.end(), [](const TransitionRow& x, const TransitionRow& y) {
    const bool xChanged = x.first.first != x.first.second;
    const bool yChanged = y.first.first != y.first.second;
    if (xChanged != yChanged) return xChanged;
    return x.second > y.second;
  });
  return table;
}

std::string transitionTable(const Transitions& transitions) {
  std::string text;
  CsvRowWriter(&text)
      .field("OldDominantServiceLine")
      .field("NewDominantServiceLine")
      .field("Spells")
      .field("Changed")
      .end();
  for (const auto& [pair, count] : orderedTransitions(transitions)) {
    CsvRowWriter(&text)
        .field(pair.first)
        .field(pair.second)
        .number(count)
        .flag(pair.first != pair.second)
        .end();
  }
  return text;
}

// An argument as a POSIX shell reads it back: quoted unless it is plainly safe. The command is
// shown for a person to copy, never run by ktl.
std::string shellWord(const std::string& word) {
  const bool isPlain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-_./:=@,+").find(c) != std::string_view::npos;
  });
  if (isPlain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// The ktl explain that shows spell under both sets, with the options that read the input.
std::string explainCommand(const ImpactOptions& options, const GroupPlan& plan,
                           const InputSpell& spell) {
  const GroupOptions& o = plan.options;
  std::vector<std::string> words = {"ktl",           "explain", "--ref",
                                    options.refs[0], "--ref",   options.refs[1]};
  const auto add = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    words.push_back(name);
    words.push_back(value);
  };
  add("--key-file", o.keyFile);
  add("--column-map", o.columnMap);
  if (o.mode != "APC" && !o.mode.empty()) add("--mode", o.mode);
  if (o.inputEncoding != "utf-8" && !o.inputEncoding.empty())
    add("--input-encoding", o.inputEncoding);
  if (o.multilineFields) words.push_back("--multiline-fields");
  if (o.normaliseCodes) words.push_back("--normalise-codes");
  if (plan.csvIn) {
    add("--spell", spell.key);
  } else {
    add("--line", std::to_string(spell.line));
  }
  words.push_back(o.input);
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + shellWord(word);
  return command;
}

constexpr std::size_t kMostExplained = 10;

// The spells to explain: the first of each changed transition, commonest first.
std::vector<std::size_t> spellsToExplain(const std::vector<SpellOutcome>& old,
                                         const std::vector<SpellOutcome>& now,
                                         const Transitions& transitions) {
  std::vector<std::size_t> picked;
  for (const auto& [pair, count] : orderedTransitions(transitions)) {
    if (pair.first == pair.second || picked.size() == kMostExplained) break;
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i].isGrouped && now[i].isGrouped && old[i].dominant == pair.first &&
          now[i].dominant == pair.second) {
        picked.push_back(i);
        break;
      }
    }
  }
  return picked;
}

// Traces each picked spell under both sets and compares the walks.
bool explainChanges(const Plugin& plugin, const ImpactOptions& options, const GroupPlan& plan,
                    const std::vector<InputSpell>& spells, const std::vector<std::size_t>& picked,
                    ImpactSet* sets, std::vector<ExplainedSpell>* explained, std::string* error) {
  if (picked.empty() || !plugin.hasTrace()) return true;
  std::vector<std::vector<std::string>> answers(2);
  std::vector<char> buffer(1 << 16);
  for (int s = 0; s < 2; ++s) {
    Preparation again;
    ImpactSet set = sets[s];
    if (!prepareSet(plugin, plan.options, &set, error)) return false;
    for (std::size_t i : picked) {
      std::string_view answer;
      std::size_t retries = 0;
      if (!plugin.processTrace(spells[i].built.json, buffer, &answer, &retries)) answer = {};
      answers[static_cast<std::size_t>(s)].emplace_back(answer);
    }
  }
  for (std::size_t k = 0; k < picked.size(); ++k) {
    ExplainedSpell spell;
    spell.index = picked[k];
    std::string ignored;
    if (!compareSpellTraces(answers[0][k], answers[1][k], &spell.comparison, &ignored)) continue;
    spell.command = explainCommand(options, plan, spells[picked[k]]);
    explained->push_back(std::move(spell));
  }
  return true;
}

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

void putText(JsonOut& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void putCount(JsonOut& w, const char* key, std::uint64_t value) {
  w.Key(key);
  w.Uint64(value);
}

void putSet(JsonOut& w, const ImpactSet& set) {
  const Preparation& p = set.preparation;
  w.StartObject();
  putText(w, "Role", set.role);
  putText(w, "Folder", p.folder.empty() ? set.folder : p.folder);
  putText(w, "Fingerprint", p.fingerprint.complete() ? "sha1:" + p.fingerprint.sha1 : "");
  putText(w, "Manifest", manifestStateName(p.manifest.state));
  for (const auto& [key, value] :
       {std::pair<const char*, const std::string*>{"Name", &p.manifest.manifest.name},
        {"Version", &p.manifest.manifest.version},
        {"MadeAt", &p.manifest.manifest.madeAt}}) {
    w.Key(key);
    if (p.manifest.read) {
      w.String(value->c_str(), static_cast<rapidjson::SizeType>(value->size()));
    } else {
      w.Null();
    }
  }
  w.EndObject();
}

void putLineCounts(JsonOut& w, const char* key,
                   const std::map<std::string, std::uint64_t>& counts) {
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  w.Key(key);
  w.StartArray();
  for (const auto& [line, count] : sorted) {
    w.StartObject();
    putText(w, "ServiceLine", line);
    putCount(w, "Episodes", count);
    w.EndObject();
  }
  w.EndArray();
}

std::string impactSummaryJson(const ImpactResult& r, const ImpactSet* sets, const GroupPlan& plan,
                              const Plugin& plugin, const std::vector<InputSpell>& spells,
                              const std::vector<std::string>& keys,
                              const std::vector<std::string>& files) {
  rapidjson::StringBuffer buffer;
  JsonOut w(buffer);
  w.StartObject();
  putCount(w, "Spells", r.spells);
  putCount(w, "NotGrouped", r.notGrouped);
  putCount(w, "DominantServiceLineChanged", r.dominantChanged);
  putCount(w, "DominantNpocChanged", r.npocChanged);
  putCount(w, "Episodes", r.episodes);
  putCount(w, "EpisodesWithServiceLinesChanged", r.episodesChanged);
  putCount(w, "ServiceLinesGained", r.linesGained);
  putCount(w, "ServiceLinesLost", r.linesLost);
  putText(w, "Start", r.start);
  putText(w, "Finish", r.finish);
  w.Key("Tool");
  w.StartObject();
  putText(w, "Name", "ktl");
  putText(w, "Version", toolVersion());
  w.EndObject();
  w.Key("Plugin");
  w.StartObject();
  putText(w, "Name", plugin.name());
  putText(w, "Version", plugin.version());
  putText(w, "Path", plugin.path());
  w.EndObject();
  const GroupOptions& o = plan.options;
  w.Key("Input");
  w.StartObject();
  putText(w, "Path", o.input);
  putText(w, "Format", plan.csvIn ? "csv" : "jsonl");
  putText(w, "Encoding", o.inputEncoding.empty() ? "utf-8" : o.inputEncoding);
  putText(w, "Mode", o.mode);
  if (plan.csvIn) putText(w, "ColumnMap", o.columnMap.empty() ? "built-in" : o.columnMap);
  w.Key("NormaliseCodes");
  w.Bool(o.normaliseCodes);
  w.EndObject();
  w.Key("References");
  w.StartArray();
  putSet(w, sets[0]);
  putSet(w, sets[1]);
  w.EndArray();
  w.Key("Transitions");
  w.StartArray();
  for (const auto& [pair, count] : orderedTransitions(r.transitions)) {
    w.StartObject();
    putText(w, "Old", pair.first);
    putText(w, "New", pair.second);
    putCount(w, "Spells", count);
    w.Key("Changed");
    w.Bool(pair.first != pair.second);
    w.EndObject();
  }
  w.EndArray();
  putLineCounts(w, "Gained", r.gained);
  putLineCounts(w, "Lost", r.lost);
  // The changes behind the explained spells, commonest first.
  std::map<std::string, std::uint64_t> causes;
  for (const ExplainedSpell& e : r.explained) {
    std::set<std::string> seen;
    for (const WalkParting& p : e.comparison.partings) {
      for (const std::string& change : p.changes) {
        if (seen.insert(change).second) ++causes[change];
      }
    }
  }
  w.Key("Explained");
  w.StartArray();
  for (const ExplainedSpell& e : r.explained) {
    const InputSpell& spell = spells[e.index];
    w.StartObject();
    putCount(w, "Record", spell.record);
    putCount(w, "Line", spell.line);
    w.Key("SpellKey");
    w.StartObject();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      putText(w, keys[k].c_str(), k < spell.built.spellKey.size() ? spell.built.spellKey[k] : "");
    }
    w.EndObject();
    putText(w, "SpellId", spell.built.spellId);
    putText(w, "Command", e.command);
    w.Key("Comparison");
    const std::string comparison = comparisonJson(e.comparison);
    w.RawValue(comparison.c_str(), comparison.size(), rapidjson::kObjectType);
    w.EndObject();
  }
  w.EndArray();
  std::vector<std::pair<std::string, std::uint64_t>> ranked(causes.begin(), causes.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  w.Key("ReferenceChanges");
  w.StartArray();
  for (const auto& [change, count] : ranked) {
    w.StartObject();
    putText(w, "Change", change);
    putCount(w, "ExplainedSpells", count);
    w.EndObject();
  }
  w.EndArray();
  w.Key("Files");
  w.StartArray();
  for (const std::string& file : files)
    w.String(file.c_str(), static_cast<rapidjson::SizeType>(file.size()));
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString()) + "\n";
}

// The files impact writes under prefix, the summary last (readers look for it), with the
// report before it when asked for.
std::vector<std::string> impactOutputs(const std::string& prefix, bool report) {
  std::vector<std::string> paths = {prefix + ".spells.csv", prefix + ".transitions.csv",
                                    prefix + ".episodes.csv", prefix + ".service_lines.csv"};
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

// texts: one per impactOutputs path, in its order.
bool writeImpact(const ImpactOptions& options, const std::vector<std::string>& texts,
                 std::string* error) {
  const std::vector<std::string> paths = impactOutputs(options.group.output, options.report);
  std::vector<OutputFile> files(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!files[i].open(paths[i], error)) return false;
  }
  std::vector<OutputFile*> set;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i >= texts.size() || !files[i].write(texts[i])) {
      *error = "writing " + paths[i] + " failed";
      return false;
    }
    set.push_back(&files[i]);
  }
  // One set, the summary last: never some files of this run beside others of an earlier one.
  return commitOutputSet(set, error) == SetState::Committed;
}

// "12.8%" of part in total, "-" for an empty total.
std::string percent(std::uint64_t part, std::uint64_t total) {
  if (total == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(total));
  return text;
}

void printSummary(const ImpactResult& r, const ImpactSet* sets) {
  for (int s = 0; s < 2; ++s) {
    const Preparation& p = sets[s].preparation;
    std::string name = sets[s].folder;
    if (p.manifest.read) {
      name += " (" + p.manifest.manifest.name + ", " + p.manifest.manifest.version + ")";
    }
    std::printf("%-4s %s\n", s == 0 ? "old" : "new", terminalText(name).c_str());
  }
  const struct {
    const char* label;
    std::uint64_t value;
    std::uint64_t of;
  } rows[] = {{"spells", r.spells, 0},
              {"  not grouped", r.notGrouped, r.spells},
              {"  dominant service line changed", r.dominantChanged, r.spells},
              {"  dominant NPoC changed", r.npocChanged, r.spells},
              {"episodes", r.episodes, 0},
              {"  with service lines changed", r.episodesChanged, r.episodes},
              {"service lines gained by episodes", r.linesGained, 0},
              {"service lines lost by episodes", r.linesLost, 0}};
  for (const auto& row : rows) {
    std::printf("%-34s %13s", row.label, withSeparators(row.value).c_str());
    if (row.of > 0) std::printf("  %6s", percent(row.value, row.of).c_str());
    std::printf("\n");
  }
}

// The spell of the input whose key (its spell-key values joined by ':', as the rows of
// spells.csv give them) is key, accounted for under both folders as ktl explain does.
int explainSpell(const ImpactOptions& options) {
  GroupPlan plan;
  std::vector<InputSpell> spells;
  std::string error;
  if (!planGroup(options.group, &plan, &error) || !readAllSpells(plan, &spells, &error)) {
    reportError("impact", error);
    return kExitFailure;
  }
  const auto keyOf = [](const InputSpell& spell) {
    std::string key;
    for (std::size_t k = 0; k < spell.built.spellKey.size(); ++k)
      key += (k == 0 ? "" : ":") + spell.built.spellKey[k];
    return key;
  };
  const InputSpell* found = nullptr;
  std::vector<std::uint64_t> alsoAt;
  for (const InputSpell& spell : spells) {
    // An extract's spell also answers to its key as ktl explain --spell reads it.
    if (keyOf(spell) != options.explainKey &&
        (spell.key.empty() || spell.key != options.explainKey))
      continue;
    if (found == nullptr) {
      found = &spell;
    } else {
      alsoAt.push_back(spell.line);
    }
  }
  if (found == nullptr) {
    std::string form;
    for (const std::string& column : spellKeyColumns(plan))
      form += (form.empty() ? "" : ":") + column;
    reportError("impact", "no spell with the key " + terminalText(options.explainKey) + " in " +
                              plan.options.input + ": a key is " + form +
                              (spells.empty() ? std::string()
                                              : ", e.g. " + terminalText(keyOf(spells.front()))) +
                              "; the input has " + std::to_string(spells.size()) +
                              (spells.size() == 1 ? " spell" : " spells"));
    return kExitFailure;
  }
  if (!alsoAt.empty()) {
    std::string lines;
    for (const std::uint64_t at : alsoAt) lines += ", " + std::to_string(at);
    reportError("impact", "note: the spell key " + terminalText(options.explainKey) + " is found " +
                              std::to_string(alsoAt.size() + 1) + " times, at lines " +
                              std::to_string(found->line) + lines + "; the first is explained");
  }
  if (!found->built.problem.empty()) {
    reportError("impact", "that record cannot be grouped: " + found->built.problem);
    return kExitFailure;
  }
  TraceSubject subject;
  subject.key = options.explainKey;
  subject.line = found->line;
  return explainUnderTwoSets(plan, options.refs[0], options.refs[1], found->built.json, subject,
                             options.json);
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
  if (!options.explainKey.empty()) return explainSpell(options);
  GroupPlan plan;
  std::vector<InputSpell> spells;
  Plugin plugin;
  std::vector<SpellOutcome> old, now;
  ImpactSet sets[2];
  sets[0].role = "Old";
  sets[0].folder = options.refs[0];
  sets[1].role = "New";
  sets[1].folder = options.refs[1];
  ImpactResult result;
  result.start = utcNow();
  // The run is planned as group's with no output of its own: impact's files are checked here.
  GroupOptions planned = options.group;
  planned.output.clear();
  if (!checkImpactTargets(options, &error) || !planGroup(planned, &plan, &error) ||
      !readAllSpells(plan, &spells, &error) || !plugin.open(plan.options.plugin, &error) ||
      !groupAll(plugin, plan.options, spells, &sets[0], &old, &error) ||
      !groupAll(plugin, plan.options, spells, &sets[1], &now, &error)) {
    reportError("impact", error);
    return kExitFailure;
  }
  const std::vector<std::string> keys = spellKeyColumns(plan);
  ImpactTables tables;
  compareSpells(spells, old, now, keys, &result, &tables);
  tables.transitions = transitionTable(result.transitions);
  if (!explainChanges(plugin, options, plan, spells, spellsToExplain(old, now, result.transitions),
                      sets, &result.explained, &error)) {
    reportError("impact", error);
    return kExitFailure;
  }
  result.finish = utcNow();
  const std::vector<std::string> files = impactOutputs(options.group.output, options.report);
  const std::string summary = impactSummaryJson(result, sets, plan, plugin, spells, keys, files);
  std::vector<std::string> texts = {tables.spells, tables.transitions, tables.episodes,
                                    tables.serviceLines};
  if (options.report) {
    std::string page;
    if (!renderImpactReport(summary, &page, &error)) {
      reportError("impact", error);
      return kExitFailure;
    }
    texts.push_back(std::move(page));
  }
  texts.push_back(summary);
  if (!writeImpact(options, texts, &error)) {
    reportError("impact", error);
    return kExitFailure;
  }
  if (!plan.options.quiet) printSummary(result, sets);
  return result.notGrouped > 0 ? kExitRecordErrors : kExitSuccess;
}

}  // namespace cli
}  // namespace ktl
