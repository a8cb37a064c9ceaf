#include "host/trace_writer.h"

#include <algorithm>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "derivation/service_line_assigner.h"
#include "host/response_writer.h"
#include "host/rule_values.h"
#include "modes/grouping_modes.h"
#include "reference/reference_data.h"
#include "reference/trigger_table.h"

namespace ktl {

constexpr char kHighestRankRule[] =
    "the highest value of 0 or more is taken; on a tie the earlier code is kept";
constexpr char kFirstLineRule[] = "the first service line in trigger-key order";

namespace {

// The names of the rule sets and lists that the trace points at, from the store.
class NameBook {
 public:
  explicit NameBook(const ReferenceData* data) {
    if (data == nullptr) return;
    for (const auto& [name, rules] : data->ruleSets) ruleSets_.emplace(&rules, &name);
    for (const auto& [name, list] : data->lists) lists_.emplace(&list, &name);
    outputCodes_ = &data->serviceLineToOutputCode;
    approach_ = data->findList("Approach");
    site_ = data->findList("Site");
  }
  const std::string& ruleSet(const RuleSet* rules) const { return find(ruleSets_, rules); }
  const std::string& list(const ValueList* list) const { return find(lists_, list); }
  const ValueList* approach() const { return approach_; }
  const ValueList* site() const { return site_; }
  const std::string* outputCode(const std::string& serviceLine) const {
    if (outputCodes_ == nullptr) return nullptr;
    auto it = outputCodes_->find(serviceLine);
    return it == outputCodes_->end() ? nullptr : &it->second;
  }
  // Keeps serviceLine for the table of output codes the trace ends with.
  void noteServiceLine(const std::string& serviceLine) const { serviceLines_.insert(serviceLine); }
  // "OutputCodes": {service line: output code} of the service lines noted that have one.
  void writeOutputCodes(JsonWriter& writer) const {
    writer.Key("OutputCodes");
    writer.StartObject();
    for (const std::string& line : serviceLines_) {
      if (outputCodes_ == nullptr) break;
      auto it = outputCodes_->find(line);
      if (it == outputCodes_->end()) continue;
      writeKey(writer, line);
      writeText(writer, it->second);
    }
    writer.EndObject();
  }

 private:
  template <typename Key>
  static const std::string& find(const boost::unordered_map<const Key*, const std::string*>& map,
                                 const Key* key) {
    static const std::string kNone;
    auto it = map.find(key);
    return it == map.end() ? kNone : *it->second;
  }

  boost::unordered_map<const RuleSet*, const std::string*> ruleSets_;
  boost::unordered_map<const ValueList*, const std::string*> lists_;
  const CodeMap* outputCodes_ = nullptr;
  const ValueList* approach_ = nullptr;
  const ValueList* site_ = nullptr;
  mutable std::set<std::string> serviceLines_;
};

// What the rules of one rule set read: the episode, and the walk's service lines then.
struct RuleSetScene {
  const Episode& episode;
  const std::vector<std::string>& walkLines;
};

}  // namespace

// outcome: "held", "failed" or "not run".
static void writeRule(JsonWriter& writer, const Rule& rule, const NameBook& names,
                      const char* outcome, const RuleSetScene& scene,
                      std::uint32_t serviceLinesBefore) {
  writer.StartObject();
  writer.Key("Type");
  writer.String(ruleTypeName(rule.type));
  writer.Key("Item");
  writeText(writer, rule.itemName);
  writer.Key("From");
  writer.Int(rule.firstPosition);
  writer.Key("To");
  writer.Int(rule.lastPosition);
  writer.Key("Threshold");
  writer.Int(rule.threshold);
  writer.Key("List");
  writeText(writer, names.list(rule.list));
  writer.Key("Outcome");
  writer.String(outcome);
  if (std::string(outcome) != "not run") {
    RuleValueContext context;
    context.approach = names.approach();
    context.site = names.site();
    context.serviceLines = &scene.walkLines;
    context.serviceLineCount = serviceLinesBefore;
    writeRuleValues(writer, rule, scene.episode, context);
  }
  writer.EndObject();
}

// A rule set with the outcome of each of its rules; one never evaluated is written with the
// status given and, when it was not a candidate, its first rule, which is what failed.
static void writeRuleSet(JsonWriter& writer, const RuleSet* rules, const NameBook& names,
                         const TraceRecorder::SetOutcome& outcome, const char* unvisited,
                         const RuleSetScene& scene) {
  writer.StartObject();
  writer.Key("RuleSet");
  writeText(writer, names.ruleSet(rules));
  writer.Key("Status");
  if (outcome.isVisited) {
    writer.String(outcome.holds ? "held" : "failed");
  } else {
    writer.String(unvisited);
  }
  const bool isCandidateMissed = std::string(unvisited) == "not a candidate";
  if (rules != nullptr && (outcome.isVisited || isCandidateMissed)) {
    writer.Key("Rules");
    writer.StartArray();
    for (std::size_t i = 0; i < rules->size(); ++i) {
      const char* result = "not run";
      if (!outcome.isVisited) {
        if (i > 0) break;
        result = "failed";
      } else if (i + 1 < outcome.rulesRun) {
        result = "held";
      } else if (i + 1 == outcome.rulesRun) {
        result = outcome.holds ? "held" : "failed";
      }
      writeRule(writer, (*rules)[i], names, result, scene, outcome.serviceLinesBefore);
    }
    writer.EndArray();
  }
  writer.EndObject();
}

// name: [the service lines], unless there are none.
static void writeServiceLines(JsonWriter& writer, const char* name,
                              const std::vector<const std::string*>& serviceLines,
                              const NameBook& names) {
  if (serviceLines.empty()) return;
  writeKey(writer, name);
  writer.StartArray();
  for (const std::string* serviceLine : serviceLines) {
    names.noteServiceLine(*serviceLine);
    writeText(writer, *serviceLine);
  }
  writer.EndArray();
}

// One trigger group: its gate and its rows, the rows evaluated in full and the others by
// service line only, by why they were not. True when one of its rows decided the key.
static bool writeGroup(JsonWriter& writer, const TraceRecorder::EpisodeTrace& trace,
                       const NameBook& names, const RuleSetScene& scene, std::uint32_t g,
                       bool isDecided) {
  const ServiceLineAssigner& plan = *trace.assigner;
  const TriggerGroup& source = plan.sourceOf(g);
  const TraceRecorder::SetOutcome& gate = trace.gates[g];
  writer.StartObject();
  writer.Key("Gate");
  writeRuleSet(writer, source.gate, names, gate,
               isDecided ? "key already decided" : "not a candidate", scene);
  const bool isGateHeld = gate.isVisited && gate.holds;
  bool isGroupDecided = false;
  std::vector<const std::string*> notCandidates;
  std::vector<const std::string*> notReached;
  if (isGateHeld) writer.Key("Rows");
  if (isGateHeld) writer.StartArray();
  for (std::size_t r = 0; r < source.entries.size(); ++r) {
    const TraceRecorder::SetOutcome& entry = trace.entries[plan.firstEntryOf(g) + r];
    const std::string& serviceLine = source.entries[r].serviceLine;
    if (!isGateHeld || isGroupDecided) {
      notReached.push_back(&serviceLine);
      continue;
    }
    if (!entry.isVisited) {
      notCandidates.push_back(&serviceLine);
      continue;
    }
    writer.StartObject();
    writer.Key("ServiceLine");
    writeText(writer, serviceLine);
    names.noteServiceLine(serviceLine);
    if (!source.entries[r].description.empty()) {
      writer.Key("Description");
      writeText(writer, source.entries[r].description);
    }
    writer.Key("Rules");
    writeRuleSet(writer, source.entries[r].rules, names, entry, "", scene);
    if (entry.holds) {
      writer.Key("Decided");
      writer.Bool(true);
      isGroupDecided = true;
    }
    writer.EndObject();
  }
  if (isGateHeld) writer.EndArray();
  writeServiceLines(writer, "NotCandidates", notCandidates, names);
  writeServiceLines(writer, isGateHeld ? "NotReached" : "BehindGate", notReached, names);
  writer.EndObject();
  return isGroupDecided;
}

// One trigger key, from group g: what decided it and its groups. Returns the first group of
// the next key.
static std::uint32_t writeKey(JsonWriter& writer, const TraceRecorder::EpisodeTrace& trace,
                              const NameBook& names, const RuleSetScene& scene, std::uint32_t g) {
  const ServiceLineAssigner& plan = *trace.assigner;
  const std::uint32_t groups = plan.groupCount();
  const std::uint32_t key = plan.keyOf(g);
  const std::string* chosen = nullptr;
  for (const auto& [chosenKey, line] : trace.chosen) {
    if (chosenKey == key) chosen = &line;
  }
  writer.StartObject();
  writer.Key("Key");
  writeText(writer, *plan.keys()[key]);
  writer.Key("Decided");
  if (chosen == nullptr) {
    writer.Null();
  } else {
    writeText(writer, *chosen);
  }
  // A key none of whose gates was a candidate is told in one member: listing each gate's
  // first rule for every such key would bury the few keys that mattered.
  std::uint32_t end = g;
  bool isAnyVisited = false;
  for (; end < groups && plan.keyOf(end) == key; ++end) {
    isAnyVisited = isAnyVisited || trace.gates[end].isVisited;
  }
  if (!isAnyVisited) {
    writer.Key("Status");
    writer.String("not a candidate");
    writer.EndObject();
    return end;
  }
  writer.Key("Groups");
  writer.StartArray();
  bool isDecided = false;
  for (; g < end; ++g) {
    isDecided = writeGroup(writer, trace, names, scene, g, isDecided) || isDecided;
  }
  writer.EndArray();
  writer.EndObject();
  return end;
}

static void writeKeys(JsonWriter& writer, const TraceRecorder::EpisodeTrace& trace,
                      const Episode& episode, const NameBook& names) {
  std::vector<std::string> walkLines;
  for (const auto& chosen : trace.chosen) walkLines.push_back(chosen.second);
  const RuleSetScene scene{episode, walkLines};
  writer.Key("TriggerKeys");
  writer.StartArray();
  const std::uint32_t groups = trace.assigner->groupCount();
  for (std::uint32_t g = 0; g < groups;) g = writeKey(writer, trace, names, scene, g);
  writer.EndArray();
}

// The codes weighed, each with why it was or was not taken, and the rule that chose.
// names, when not null, notes the codes as service lines.
static void writeRanking(JsonWriter& writer, const std::vector<TraceRecorder::Ranked>& ranking,
                         const char* valueName, const NameBook* names) {
  std::string chosen;
  int ties = 0;
  writer.Key("Candidates");
  writer.StartArray();
  for (const TraceRecorder::Ranked& code : ranking) {
    writer.StartObject();
    writer.Key("Code");
    writeText(writer, code.code);
    if (names != nullptr) names->noteServiceLine(code.code);
    writeKey(writer, valueName);
    if (code.isRanked) {
      writer.Int(code.rank);
    } else {
      writer.Null();
    }
    writer.Key("BestBefore");
    writer.Int(code.best);
    writer.Key("Outcome");
    if (!code.isRanked) {
      writer.String("not in the list");
    } else if (code.isTaken) {
      writer.String(code.best < 0 ? "taken: the first of 0 or more" : "taken: higher");
      chosen = code.code;
    } else if (code.rank == code.best) {
      writer.String("tie: the earlier kept");
      ++ties;
    } else {
      writer.String(code.rank < 0 ? "below 0" : "lower");
    }
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("Chosen");
  writeText(writer, chosen);
  writer.Key("Rule");
  writer.String(kHighestRankRule);
  writer.Key("Ties");
  writer.Int(ties);
}

static void writeSteps(JsonWriter& writer, const TraceRecorder::Steps& steps,
                       const std::vector<std::string>* firstLines, const NameBook& names) {
  writer.Key("DominantServiceLine");
  writer.StartObject();
  if (firstLines != nullptr) {
    const std::string chosen = firstLines->empty() ? std::string() : firstLines->front();
    writer.Key("Chosen");
    writeText(writer, chosen);
    writer.Key("Rule");
    writer.String(kFirstLineRule);
    if (!chosen.empty()) {
      // The response gives the output code of the prefixed line.
      const std::string prefixed = kNacDominantPrefix + chosen;
      const std::string* output = names.outputCode(prefixed);
      writer.Key("OutputCode");
      writeText(writer, output == nullptr ? prefixed : *output);
    }
  } else {
    writeRanking(writer, steps.dominant, "Priority", &names);
  }
  writer.EndObject();
  writer.Key("Npoc");
  if (!steps.npoc.isDone) {
    writer.Null();
    return;
  }
  writer.StartObject();
  writer.Key("ServiceLine");
  writeText(writer, steps.npoc.serviceLine);
  names.noteServiceLine(steps.npoc.serviceLine);
  writer.Key("Npoc");
  if (steps.npoc.isFound) {
    writeText(writer, steps.npoc.npoc);
  } else {
    writer.Null();
  }
  writer.EndObject();
}

static void writeEpisode(JsonWriter& writer, const char* mode,
                         const TraceRecorder::EpisodeTrace& trace, const Episode& episode,
                         const NameBook& names) {
  const bool isNac = std::string(mode) == "NAC";
  writer.StartObject();
  writer.Key("Episode");
  writer.Uint64(trace.index);
  if (const std::string* id = episode.findItem(KnownItem::Id)) {
    writer.Key("Id");
    writeText(writer, *id);
  }
  const std::size_t validationErrors = std::min(trace.validationErrors, episode.errors.size());
  writer.Key("Validation");
  writer.StartObject();
  writer.Key("Passed");
  writer.Bool(trace.isValidatorVerdict);
  writer.Key("Failures");
  writeErrorArray(writer, episode.errors.data(), episode.errors.data() + validationErrors,
                  kSectionEpisode);
  writer.EndObject();
  if (trace.isValidatorVerdict) {
    writer.Key("DominantProcedure");
    writer.StartObject();
    writeRanking(writer, trace.procedures, "Rank", nullptr);
    writer.EndObject();
    writeKeys(writer, trace, episode, names);
    writer.Key("RuleErrors");
    writeErrorArray(writer, episode.errors.data() + validationErrors,
                    episode.errors.data() + episode.errors.size(), kSectionEpisode);
    writer.Key("ServiceLines");
    writer.StartArray();
    std::vector<std::string> lines;
    for (const auto& chosen : trace.chosen) {
      writeText(writer, chosen.second);
      names.noteServiceLine(chosen.second);
      lines.push_back(chosen.second);
    }
    writer.EndArray();
    writeSteps(writer, trace.steps, isNac ? &lines : nullptr, names);
  }
  writer.Key("Success");
  writer.Bool(episode.valid);
  writer.EndObject();
}

void writeTrace(JsonWriter& writer, const char* mode, const TraceRecorder& trace,
                const Spell& spell, const ReferenceData* data) {
  const NameBook names(data);
  writer.StartObject();
  writer.Key("Mode");
  writer.String(mode);
  writer.Key("Episodes");
  writer.StartArray();
  for (const TraceRecorder::EpisodeTrace& episode : trace.episodes()) {
    if (episode.index < spell.episodes.size() && episode.assigner != nullptr) {
      writeEpisode(writer, mode, episode, spell.episodes[episode.index], names);
    }
  }
  writer.EndArray();
  if (trace.isSpellStarted()) {
    writer.Key("Spell");
    writer.StartObject();
    writeSteps(writer, trace.spellSteps(), nullptr, names);
    writer.EndObject();
  }
  names.writeOutputCodes(writer);
  writer.EndObject();
}

int writeTracedResponse(const GroupedRequest& grouped, const TraceRecorder& trace,
                        const ReferenceData* data, char* buffer, std::size_t capacity) {
  // The response is measured, then written whole, so that it goes in as it is.
  FixedBufferStream measure(nullptr, 0);
  writeGroupedResponse(measure, grouped);
  std::string response(measure.count(), '\0');
  FixedBufferStream copy(response.data(), response.size());
  writeGroupedResponse(copy, grouped);

  FixedBufferStream stream(buffer, capacity);
  JsonWriter writer(stream);
  writer.StartObject();
  writer.Key("Response");
  writer.RawValue(response.data(), response.size(), rapidjson::kObjectType);
  writer.Key("Trace");
  if (grouped.mode == nullptr) {
    writer.StartObject();
    writer.Key("Problem");
    writer.String(grouped.isRead ? kUnknownMode : "the request could not be read");
    writer.EndObject();
  } else {
    writeTrace(writer, grouped.mode->Name(), trace, grouped.request.spell, data);
  }
  writer.EndObject();
  stream.terminate();
  return stream.result();
}

}  // namespace ktl
