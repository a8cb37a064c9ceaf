#include "run_breakdown.h"

#include <algorithm>

#include "html_text.h"

namespace ktl {
namespace cli {

const char* spellOutcomeName(SpellOutcome outcome) {
  switch (outcome) {
    case SpellOutcome::Grouped:
      return "Grouped";
    case SpellOutcome::Failed:
      return "Failed";
    case SpellOutcome::OutputHidden:
      return "OutputHidden";
    case SpellOutcome::Unreadable:
      return "Unreadable";
    case SpellOutcome::Refused:
      return "Refused";
  }
  return "";
}

std::uint64_t ModeCounts::spells() const {
  std::uint64_t total = 0;
  for (const std::uint64_t n : outcomes) total += n;
  return total;
}

static void addExamples(const std::vector<std::string>& from, std::vector<std::string>* to) {
  for (const std::string& example : from) {
    if (to->size() >= kMaxExamples) return;
    if (std::find(to->begin(), to->end(), example) == to->end()) to->push_back(example);
  }
}

void RunBreakdown::countNpoc(const std::string& npoc, std::uint64_t spells) {
  auto it = dominantNpocs.find(npoc);
  if (it != dominantNpocs.end()) {
    it->second += spells;
  } else if (dominantNpocs.size() < kMaxNpocs) {
    dominantNpocs.emplace(npoc, spells);
  } else {
    spellsWithOtherNpoc += spells;
  }
}

ErrorKindDetail* RunBreakdown::detailOf(const FieldAndMessage& kind) {
  auto it = errorKinds.find(kind);
  if (it != errorKinds.end()) return &it->second;
  if (errorKinds.size() >= kMaxDetailedErrorKinds) return nullptr;
  return &errorKinds[kind];
}

void RunBreakdown::add(const RunBreakdown& other) {
  for (std::size_t i = 0; i < kSpellOutcomeCount; ++i) outcomes[i] += other.outcomes[i];
  for (const auto& [mode, counts] : other.modes) {
    ModeCounts& mine = modes[mode];
    for (std::size_t i = 0; i < kSpellOutcomeCount; ++i) mine.outcomes[i] += counts.outcomes[i];
    mine.episodes += counts.episodes;
    mine.failedEpisodes += counts.failedEpisodes;
  }
  for (const auto& [npoc, count] : other.dominantNpocs) countNpoc(npoc, count);
  spellsWithoutNpoc += other.spellsWithoutNpoc;
  spellsWithOtherNpoc += other.spellsWithOtherNpoc;
  for (const auto& [episodes, spells] : other.episodesPerSpell)
    episodesPerSpell[episodes] += spells;
  for (const auto& [kind, detail] : other.errorKinds) {
    ErrorKindDetail* found = detailOf(kind);
    if (found == nullptr) continue;
    ErrorKindDetail& mine = *found;
    mine.episodes += detail.episodes;
    mine.spells += detail.spells;
    addExamples(detail.examples, &mine.examples);
  }
}

// Counts the errors of one list into kinds, each kind once into *seen.
static void takeKinds(const std::vector<ScannedError>& errors, RunBreakdown* breakdown,
                      std::vector<FieldAndMessage>* seen) {
  for (const ScannedError& error : errors) {
    FieldAndMessage kind(error.field, error.message);
    ErrorKindDetail* detail = breakdown->detailOf(kind);
    if (detail == nullptr) continue;
    if (detail->examples.size() < kMaxExamples && !error.value.empty())
      addExamples({shortenText(error.value, kExampleChars)}, &detail->examples);
    if (std::find(seen->begin(), seen->end(), kind) == seen->end())
      seen->push_back(std::move(kind));
  }
}

void countRecord(const ScannedResponse& response, const std::string& mode, SpellOutcome outcome,
                 RunBreakdown* breakdown) {
  const auto slot = static_cast<std::size_t>(outcome);
  ++breakdown->outcomes[slot];
  const bool grouped = outcome != SpellOutcome::Unreadable && outcome != SpellOutcome::Refused;
  ModeCounts& counts = breakdown->modes[grouped ? mode : std::string()];
  ++counts.outcomes[slot];

  std::vector<FieldAndMessage> spellKinds;
  takeKinds(response.errors, breakdown, &spellKinds);
  for (const ScannedEpisode& episode : response.episodes) {
    if (!episode.success) ++counts.failedEpisodes;
    std::vector<FieldAndMessage> episodeKinds;
    takeKinds(episode.errors, breakdown, &episodeKinds);
    for (const FieldAndMessage& kind : episodeKinds) {
      ++breakdown->errorKinds.at(kind).episodes;
      if (std::find(spellKinds.begin(), spellKinds.end(), kind) == spellKinds.end())
        spellKinds.push_back(kind);
    }
  }
  for (const FieldAndMessage& kind : spellKinds) ++breakdown->errorKinds.at(kind).spells;
  counts.episodes += response.episodes.size();
  ++breakdown->episodesPerSpell[response.episodes.size()];
  // As for the dominant service line, a mode without a spell-level result has its first
  // episode's.
  const std::string& npoc = !response.npoc.empty() || response.episodes.empty()
                                ? response.npoc
                                : response.episodes.front().npoc;
  if (npoc.empty()) {
    ++breakdown->spellsWithoutNpoc;
  } else {
    breakdown->countNpoc(npoc, 1);
  }
}

static void writeText(PrettyJsonWriter* w, const std::string& text) {
  w->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

static void writeOutcomes(const std::array<std::uint64_t, kSpellOutcomeCount>& outcomes,
                          PrettyJsonWriter* w) {
  for (std::size_t i = 0; i < kSpellOutcomeCount; ++i) {
    w->Key(spellOutcomeName(static_cast<SpellOutcome>(i)));
    w->Uint64(outcomes[i]);
  }
}

void writeBreakdown(const RunBreakdown& b, PrettyJsonWriter* w) {
  w->Key("SpellsByOutcome");
  w->StartObject();
  writeOutcomes(b.outcomes, w);
  w->EndObject();
  w->Key("SpellsByMode");
  w->StartArray();
  for (const auto& [mode, counts] : b.modes) {
    w->StartObject();
    w->Key("Mode");
    writeText(w, mode);
    w->Key("Spells");
    w->Uint64(counts.spells());
    w->Key("Episodes");
    w->Uint64(counts.episodes);
    w->Key("FailedEpisodes");
    w->Uint64(counts.failedEpisodes);
    writeOutcomes(counts.outcomes, w);
    w->EndObject();
  }
  w->EndArray();
  std::vector<std::pair<std::uint64_t, std::string>> ranked;
  for (const auto& [npoc, count] : b.dominantNpocs) ranked.push_back({count, npoc});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  w->Key("DominantNpocs");
  w->StartArray();
  for (const auto& [count, npoc] : ranked) {
    w->StartObject();
    w->Key("Npoc");
    writeText(w, npoc);
    w->Key("Count");
    w->Uint64(count);
    w->EndObject();
  }
  w->EndArray();
  w->Key("SpellsWithoutDominantNpoc");
  w->Uint64(b.spellsWithoutNpoc);
  w->Key("SpellsWithOtherDominantNpoc");
  w->Uint64(b.spellsWithOtherNpoc);
  w->Key("EpisodesPerSpell");
  w->StartArray();
  for (const auto& [episodes, spells] : b.episodesPerSpell) {
    w->StartObject();
    w->Key("Episodes");
    w->Uint64(episodes);
    w->Key("Spells");
    w->Uint64(spells);
    w->EndObject();
  }
  w->EndArray();
}

void writeErrorKindDetail(const RunBreakdown& b, const FieldAndMessage& kind, PrettyJsonWriter* w) {
  auto it = b.errorKinds.find(kind);
  const ErrorKindDetail none;
  const ErrorKindDetail& detail = it == b.errorKinds.end() ? none : it->second;
  w->Key("Episodes");
  w->Uint64(detail.episodes);
  w->Key("Spells");
  w->Uint64(detail.spells);
  w->Key("Examples");
  w->StartArray();
  for (const std::string& example : detail.examples) writeText(w, example);
  w->EndArray();
}

}  // namespace cli
}  // namespace ktl
