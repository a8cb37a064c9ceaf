#include "batch/run_breakdown.h"

#include <algorithm>

#include "text_encoding.h"

namespace ktl {
namespace batch {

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

void RunBreakdown::countNpoc(std::string_view npoc, std::uint64_t spells) {
  if (std::uint64_t* count = npocIndex.find(dominantNpocs, npoc)) {
    *count += spells;
  } else if (dominantNpocs.size() < kMaxNpocs) {
    npocIndex.add(*dominantNpocs.emplace(std::string(npoc), spells).first);
  } else {
    spellsWithOtherNpoc += spells;
  }
}

ErrorKindDetail* RunBreakdown::detailOf(const FieldAndMessage& kind) {
  return detailOf(kind.first, kind.second);
}

ErrorKindDetail* RunBreakdown::detailOf(std::string_view field, std::string_view message) {
  const auto key = std::make_pair(field, message);
  auto it = errorKinds.find(key);
  if (it != errorKinds.end()) return &it->second;
  if (errorKinds.size() >= kMaxDetailedErrorKinds) return nullptr;
  return &errorKinds.emplace(FieldAndMessage(field, message), ErrorKindDetail()).first->second;
}

using NpocCount = std::pair<std::string_view, std::uint64_t>;

// A pending NPoC by text, with the place where it was first met and its spells.
struct MetNpoc {
  std::string_view npoc;
  std::size_t first;
  std::uint64_t spells;
  bool counted;  // already in b.dominantNpocs, or given room there
};

// The pending NPoCs of b, each once, in text order.
static std::vector<MetNpoc> pendingNpocsOf(const RunBreakdown& b) {
  std::vector<std::pair<std::string_view, std::size_t>> pending;
  pending.reserve(b.pendingNpocEnds.size());
  std::size_t start = 0;
  for (const std::size_t end : b.pendingNpocEnds) {
    pending.emplace_back(std::string_view(b.pendingNpocs).substr(start, end - start),
                         pending.size());
    start = end;
  }
  std::sort(pending.begin(), pending.end());
  std::vector<MetNpoc> met;
  for (const auto& [npoc, place] : pending) {
    if (!met.empty() && met.back().npoc == npoc) {
      ++met.back().spells;
    } else {
      met.push_back({npoc, place, 1, b.dominantNpocs.count(npoc) > 0});
    }
  }
  return met;
}

// Counted one by one, a new NPoC would have found room while fewer than kMaxNpocs were known:
// the first ones met do; the spells of the others go to *others.
static void giveRoom(const RunBreakdown& b, std::vector<MetNpoc>* met, std::uint64_t* others) {
  std::vector<MetNpoc*> fresh;
  for (MetNpoc& m : *met) {
    if (!m.counted) fresh.push_back(&m);
  }
  std::sort(fresh.begin(), fresh.end(),
            [](const MetNpoc* x, const MetNpoc* y) { return x->first < y->first; });
  std::size_t room = b.dominantNpocs.size() < kMaxNpocs ? kMaxNpocs - b.dominantNpocs.size() : 0;
  for (MetNpoc* m : fresh) {
    if (room > 0) {
      m->counted = true;
      --room;
    } else {
      *others += m->spells;
    }
  }
}

// The NPoCs of b once its pending ones are counted: every NPoC with its spells, in text order,
// and in *others the pending spells whose NPoC found no room.
static void settledNpocs(const RunBreakdown& b, std::vector<NpocCount>* npocs,
                         std::uint64_t* others) {
  std::vector<MetNpoc> met = pendingNpocsOf(b);
  giveRoom(b, &met, others);
  // The known NPoCs and the pending ones that count, merged in text order.
  npocs->clear();
  auto known = b.dominantNpocs.begin();
  auto next = met.begin();
  while (known != b.dominantNpocs.end() || next != met.end()) {
    while (next != met.end() && !next->counted) ++next;
    const bool takeKnown =
        known != b.dominantNpocs.end() && (next == met.end() || known->first <= next->npoc);
    if (takeKnown) {
      std::uint64_t spells = known->second;
      if (next != met.end() && next->npoc == known->first) spells += (next++)->spells;
      npocs->emplace_back(known->first, spells);
      ++known;
    } else if (next != met.end()) {
      npocs->emplace_back(next->npoc, next->spells);
      ++next;
    }
  }
}

void RunBreakdown::settle() {
  if (pendingNpocEnds.empty()) return;
  std::vector<NpocCount> npocs;
  std::uint64_t others = 0;
  settledNpocs(*this, &npocs, &others);
  TextCounts settled;
  for (const NpocCount& npoc : npocs) settled.emplace_hint(settled.end(), npoc.first, npoc.second);
  dominantNpocs.swap(settled);
  npocIndex.clear();
  spellsWithOtherNpoc += others;
  pendingNpocs.clear();
  pendingNpocEnds.clear();
}

void ProviderCounts::add(const ProviderCounts& other) {
  spells += other.spells;
  episodes += other.episodes;
  failedEpisodes += other.failedEpisodes;
  spellsWithFailedEpisode += other.spellsWithFailedEpisode;
}

// Counts under name in counts, or in other once kMaxProviders names are counted.
static void countUnder(std::map<std::string, ProviderCounts, std::less<>>* byName,
                       ProviderCounts* other, std::string_view name, const ProviderCounts& counts) {
  auto it = byName->find(name);
  if (it != byName->end()) {
    it->second.add(counts);
  } else if (byName->size() < kMaxProviders) {
    byName->emplace(std::string(name), counts);
  } else {
    other->add(counts);
  }
}

void RunBreakdown::countProvider(std::string_view provider, const ProviderCounts& counts) {
  countUnder(&providers, &otherProviders, provider, counts);
}

void RunBreakdown::countSpecialty(std::string_view specialty, const ProviderCounts& counts) {
  countUnder(&specialties, &otherSpecialties, specialty, counts);
}

void RunBreakdown::add(const RunBreakdown& other) {
  for (const auto& [provider, counts] : other.providers) countProvider(provider, counts);
  otherProviders.add(other.otherProviders);
  for (const auto& [specialty, counts] : other.specialties) countSpecialty(specialty, counts);
  otherSpecialties.add(other.otherSpecialties);
  for (std::size_t i = 0; i < kSpellOutcomeCount; ++i) outcomes[i] += other.outcomes[i];
  for (const auto& [mode, counts] : other.modes) {
    ModeCounts& mine = modes[mode];
    for (std::size_t i = 0; i < kSpellOutcomeCount; ++i) mine.outcomes[i] += counts.outcomes[i];
    mine.episodes += counts.episodes;
    mine.failedEpisodes += counts.failedEpisodes;
  }
  // A batch's NPoCs all wait in its list. When they cannot outgrow the room left here, or
  // none is left, the order they come in changes nothing: they count one by one, unsorted.
  const std::size_t pending = other.pendingNpocEnds.size();
  const std::size_t room = dominantNpocs.size() < kMaxNpocs ? kMaxNpocs - dominantNpocs.size() : 0;
  if (other.dominantNpocs.empty() && pending <= kMaxNpocs && (room == 0 || room >= pending)) {
    const std::string_view texts(other.pendingNpocs);
    std::size_t start = 0;
    for (const std::size_t end : other.pendingNpocEnds) {
      countNpoc(texts.substr(start, end - start), 1);
      start = end;
    }
  } else {
    std::vector<NpocCount> npocs;
    std::uint64_t others = 0;
    settledNpocs(other, &npocs, &others);
    for (const NpocCount& npoc : npocs) countNpoc(npoc.first, npoc.second);
    spellsWithOtherNpoc += others;
  }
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

namespace {

// The kinds of error one record met, each once: their details, whose places in the breakdown
// stay put. Records meet few kinds, held without allocating.
class KindsMet {
 public:
  // True when detail was not met before.
  bool add(ErrorKindDetail* detail) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (at(i) == detail) return false;
    }
    if (count_ < kHeld) {
      held_[count_] = detail;
    } else {
      more_.push_back(detail);
    }
    ++count_;
    return true;
  }
  std::size_t size() const { return count_; }
  ErrorKindDetail* at(std::size_t i) const { return i < kHeld ? held_[i] : more_[i - kHeld]; }
  void clear() {
    count_ = 0;
    more_.clear();
  }

 private:
  static constexpr std::size_t kHeld = 16;
  ErrorKindDetail* held_[kHeld];  // the first count_ are set
  std::vector<ErrorKindDetail*> more_;
  std::size_t count_ = 0;
};

}  // namespace

// Counts the errors of one run into kinds, each kind once into *met.
static void takeKinds(const ScannedResponse& response, const ErrorRun& run, RunBreakdown* breakdown,
                      KindsMet* met) {
  for (const ScannedError* error = response.begin(run); error != response.end(run); ++error) {
    ErrorKindDetail* detail = breakdown->detailOf(error->field, error->message);
    if (detail == nullptr) continue;
    if (detail->examples.size() < kMaxExamples && !error->value.empty()) {
      std::string example = shortenText(error->value, kExampleChars);
      if (std::find(detail->examples.begin(), detail->examples.end(), example) ==
          detail->examples.end()) {
        detail->examples.push_back(std::move(example));
      }
    }
    met->add(detail);
  }
}

void countRecord(const ScannedResponse& response, const std::string& mode, SpellOutcome outcome,
                 const std::string_view* provider, const std::string_view* specialty,
                 RunBreakdown* breakdown) {
  countRecord(response, mode, outcome, breakdown);
  if (provider == nullptr && specialty == nullptr) return;
  ProviderCounts counts;
  counts.spells = 1;
  counts.episodes = response.episodes.size();
  for (const ScannedEpisode& episode : response.episodes) {
    if (!episode.success) ++counts.failedEpisodes;
  }
  counts.spellsWithFailedEpisode = counts.failedEpisodes > 0 ? 1 : 0;
  if (provider != nullptr) breakdown->countProvider(*provider, counts);
  if (specialty != nullptr) breakdown->countSpecialty(*specialty, counts);
}

void countRecord(const ScannedResponse& response, const std::string& mode, SpellOutcome outcome,
                 RunBreakdown* breakdown) {
  const auto slot = static_cast<std::size_t>(outcome);
  ++breakdown->outcomes[slot];
  const bool grouped = outcome != SpellOutcome::Unreadable && outcome != SpellOutcome::Refused;
  static const std::string kNoMode;
  ModeCounts& counts = breakdown->modes[grouped ? mode : kNoMode];
  ++counts.outcomes[slot];

  KindsMet spellKinds;
  takeKinds(response, response.errors, breakdown, &spellKinds);
  KindsMet episodeKinds;
  for (const ScannedEpisode& episode : response.episodes) {
    if (!episode.success) ++counts.failedEpisodes;
    episodeKinds.clear();
    takeKinds(response, episode.errors, breakdown, &episodeKinds);
    for (std::size_t i = 0; i < episodeKinds.size(); ++i) {
      ErrorKindDetail* detail = episodeKinds.at(i);
      ++detail->episodes;
      spellKinds.add(detail);
    }
  }
  for (std::size_t i = 0; i < spellKinds.size(); ++i) ++spellKinds.at(i)->spells;
  counts.episodes += response.episodes.size();
  ++breakdown->episodesPerSpell[response.episodes.size()];
  // As for the dominant service line, a mode without a spell-level result has its first
  // episode's.
  const std::string_view npoc = !response.npoc.empty() || response.episodes.empty()
                                    ? response.npoc
                                    : response.episodes.front().npoc;
  if (npoc.empty()) {
    ++breakdown->spellsWithoutNpoc;
  } else {
    breakdown->pendingNpocs.append(npoc);
    breakdown->pendingNpocEnds.push_back(breakdown->pendingNpocs.size());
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

// The counts by name, most spells first, then the spells past the names counted.
static void writeCountsBy(const std::map<std::string, ProviderCounts, std::less<>>& byName,
                          const ProviderCounts& other, const char* member, const char* nameKey,
                          const char* otherMember, PrettyJsonWriter* w) {
  if (byName.empty()) return;
  std::vector<std::pair<std::uint64_t, const std::string*>> ranked;
  for (const auto& [name, counts] : byName) ranked.push_back({counts.spells, &name});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  w->Key(member);
  w->StartArray();
  for (const auto& [spells, name] : ranked) {
    const ProviderCounts& counts = byName.at(*name);
    w->StartObject();
    w->Key(nameKey);
    writeText(w, *name);
    w->Key("Count");
    w->Uint64(counts.spells);
    w->Key("Episodes");
    w->Uint64(counts.episodes);
    w->Key("FailedEpisodes");
    w->Uint64(counts.failedEpisodes);
    w->Key("SpellsWithFailedEpisode");
    w->Uint64(counts.spellsWithFailedEpisode);
    w->EndObject();
  }
  w->EndArray();
  w->Key(otherMember);
  w->Uint64(other.spells);
}

static void writeModes(const RunBreakdown& b, PrettyJsonWriter* w) {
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
}

// The dominant NPoCs, most spells first.
static void writeDominantNpocs(const RunBreakdown& b, PrettyJsonWriter* w) {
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
}

static void writeEpisodesPerSpell(const RunBreakdown& b, PrettyJsonWriter* w) {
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

void writeBreakdown(const RunBreakdown& b, PrettyJsonWriter* w) {
  if (!b.pendingNpocEnds.empty()) {
    RunBreakdown settled = b;
    settled.settle();
    return writeBreakdown(settled, w);
  }
  w->Key("SpellsByOutcome");
  w->StartObject();
  writeOutcomes(b.outcomes, w);
  w->EndObject();
  writeModes(b, w);
  writeDominantNpocs(b, w);
  writeCountsBy(b.providers, b.otherProviders, "SpellsByProvider", "Provider",
                "SpellsOfOtherProviders", w);
  writeCountsBy(b.specialties, b.otherSpecialties, "SpellsByTreatmentSpecialty",
                "TreatmentSpecialty", "SpellsOfOtherTreatmentSpecialties", w);
  w->Key("SpellsWithoutDominantNpoc");
  w->Uint64(b.spellsWithoutNpoc);
  w->Key("SpellsWithOtherDominantNpoc");
  w->Uint64(b.spellsWithOtherNpoc);
  writeEpisodesPerSpell(b, w);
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

}  // namespace batch
}  // namespace ktl
