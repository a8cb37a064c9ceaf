// What a run report shows beyond the summary's totals: spells by outcome and by mode, the NPoC
// mix, episodes per spell, and for each kind of error the episodes and spells it touched with
// a few example values. Counted per batch, added up in input order like RunStats.
#ifndef TOOLS_BATCH_RUN_BREAKDOWN_H_
#define TOOLS_BATCH_RUN_BREAKDOWN_H_

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch/response_scan.h"
#include "batch/text_keys.h"

namespace ktl {
namespace batch {

// What became of one record; every record has exactly one outcome.
enum class SpellOutcome {
  Grouped,       // the spell's "Success" is true
  Failed,        // grouped, with "Success" false
  OutputHidden,  // of a mode that hides the spell-level result (NAC): judged by its episodes
  Unreadable,    // ktl could not read it or make a request of it, and answered it itself
  Refused,       // sent, but the plug-in could not group it at all
};
constexpr std::size_t kSpellOutcomeCount = 5;
// "Grouped", "Failed", "OutputHidden", "Unreadable", "Refused": the summary's member names.
const char* spellOutcomeName(SpellOutcome outcome);

struct ModeCounts {
  std::array<std::uint64_t, kSpellOutcomeCount> outcomes{};
  std::uint64_t episodes = 0;
  std::uint64_t failedEpisodes = 0;
  std::uint64_t spells() const;
};

// The first kMaxExamples distinct non-empty values of a kind of error, each shortened to
// kExampleChars characters of valid UTF-8, so a summary stays small whatever the input holds.
constexpr std::size_t kMaxExamples = 3;
constexpr std::size_t kExampleChars = 120;

struct ErrorKindDetail {
  std::uint64_t episodes = 0;  // episodes that have at least one error of the kind
  std::uint64_t spells = 0;    // spells with at least one, at spell level or in an episode
  std::vector<std::string> examples;
};

using FieldAndMessage = TextPair;

// The most kinds of error detailed, as many as the run counts apart; later kinds go without.
constexpr std::size_t kMaxDetailedErrorKinds = 1000;

// The most distinct NPoCs counted one by one (a reference set has a few dozen), so that a
// plug-in answering a new NPoC per spell cannot make the counts grow with the input.
constexpr std::size_t kMaxNpocs = 1000;

// The most providers counted one by one; spells of providers met after them count together.
constexpr std::size_t kMaxProviders = 1000;

struct ProviderCounts {
  std::uint64_t spells = 0;
  std::uint64_t episodes = 0;
  std::uint64_t failedEpisodes = 0;
  std::uint64_t spellsWithFailedEpisode = 0;
  void add(const ProviderCounts& other);
};

struct RunBreakdown {
  std::array<std::uint64_t, kSpellOutcomeCount> outcomes{};
  std::map<std::string, ModeCounts> modes;  // by "Group"; "" for records not grouped
  TextCounts dominantNpocs;                 // by the spell's dominant NPoC
  std::uint64_t spellsWithoutNpoc = 0;
  std::uint64_t spellsWithOtherNpoc = 0;                    // of an NPoC met after kMaxNpocs others
  std::map<std::uint64_t, std::uint64_t> episodesPerSpell;  // episodes -> spells
  std::map<FieldAndMessage, ErrorKindDetail, TextPairLess> errorKinds;
  // By the spell's provider (its "PROCODET" spell-key column), at most kMaxProviders of them.
  std::map<std::string, ProviderCounts, std::less<>> providers;
  ProviderCounts otherProviders;  // of providers met once kMaxProviders were counted
  // The same by the first episode's treatment specialty ("TRETSPEF").
  std::map<std::string, ProviderCounts, std::less<>> specialties;
  ProviderCounts otherSpecialties;
  // Counts a record of provider into providers.
  void countProvider(std::string_view provider, const ProviderCounts& counts);
  void countSpecialty(std::string_view specialty, const ProviderCounts& counts);
  // The NPoCs countRecord met that are not yet in dominantNpocs: their texts one after another,
  // in input order. A spell's NPoC thus costs no map entry of its own until the breakdown is
  // added to another or settled, which tells when nearly every spell has an NPoC of its own.
  std::string pendingNpocs;
  std::vector<std::size_t> pendingNpocEnds;

  // Adds a later part of the run, its pending NPoCs too: examples keep their input order.
  void add(const RunBreakdown& other);
  // Counts the pending NPoCs into dominantNpocs, as countNpoc would have counted them one by
  // one in input order.
  void settle();
  // The detail of kind, made when fewer than kMaxDetailedErrorKinds are; null past those.
  ErrorKindDetail* detailOf(const FieldAndMessage& kind);
  ErrorKindDetail* detailOf(std::string_view field, std::string_view message);
  // Counts spells under npoc, or under the other NPoCs once kMaxNpocs are counted.
  void countNpoc(std::string_view npoc, std::uint64_t spells);

  // dominantNpocs by hash, for countNpoc: a run's writer counts every spell's NPoC into it.
  TextCountsIndex npocIndex;
};

// Counts one answered record: response as read from the answer written, mode the request's
// "Group". A record that was not grouped counts under the mode "", since
// its "Group" may be any text at all.
void countRecord(const ScannedResponse& response, const std::string& mode, SpellOutcome outcome,
                 RunBreakdown* breakdown);
// The same, and the spell under *provider (a spell-key value, maybe "") and *specialty (its
// first episode's "TRETSPEF"); each null when the run does not count it.
void countRecord(const ScannedResponse& response, const std::string& mode, SpellOutcome outcome,
                 const std::string_view* provider, const std::string_view* specialty,
                 RunBreakdown* breakdown);

using PrettyJsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The summary's members "SpellsByOutcome", "SpellsByMode", "DominantNpocs",
// "SpellsWithoutDominantNpoc", "SpellsWithOtherDominantNpoc", "EpisodesPerSpell" and (when
// counted) "SpellsByProvider" with "SpellsOfOtherProviders" and "SpellsByTreatmentSpecialty"
// with "SpellsOfOtherTreatmentSpecialties", written
// into the open object.
void writeBreakdown(const RunBreakdown& breakdown, PrettyJsonWriter* w);
// The members "Episodes", "Spells" and "Examples" of one kind's entry in "Errors".
void writeErrorKindDetail(const RunBreakdown& breakdown, const FieldAndMessage& kind,
                          PrettyJsonWriter* w);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_RUN_BREAKDOWN_H_
