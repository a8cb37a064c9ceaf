// The steps that turn an episode's service lines into its output items: the dominant service
// line of an episode or of a spell, its NPoC, and the translation into output codes.
#ifndef DERIVATION_DOMINANT_SERVICE_LINE_H_
#define DERIVATION_DOMINANT_SERVICE_LINE_H_

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "derivation/recorder.h"
#include "derivation/rule_index.h"
#include "reference/reference_data.h"

namespace ktl {

class Episode;
class Spell;

// Every service line text that the four tables of the dominant steps know, with what each
// table holds for it, so that a service line costs one look-up whatever the steps need. The
// priorities and output texts it holds itself, side by side, since every service line of an
// episode is weighed; it refers into the tables for the rest, which must outlive it.
// Read-only once built.
class ServiceLineTable {
 public:
  struct Priority {
    std::int32_t value = 0;
    bool isSet = false;  // whether the list holds the service line
  };
  // Each text null when its table does not hold the service line.
  struct Line {
    Priority priority;       // in "PS_dom"
    Priority spellPriority;  // in "PS_dom_sp"
    const std::string* npoc = nullptr;
    const std::string* outputCode = nullptr;
    // Where the text mapServiceLines writes for it (its output code, else itself) comes
    // among all such texts in byte order; equal texts share a rank.
    std::uint32_t outputRank = 0;
  };

  // Any table may be null: the steps that need it then do nothing.
  void build(const ValueList* priorities, const ValueList* spellPriorities,
             const CodeMap* serviceLineToNpoc, const CodeMap* serviceLineToOutputCode);
  // Null for a text that no table holds.
  const Line* find(std::string_view serviceLine) const {
    const std::uint32_t id = texts_.find(serviceLine);
    return id == kNoCode ? nullptr : &lines_[id];
  }

  // The text of a rank (see Line::outputRank).
  const std::string& outputText(std::uint32_t rank) const { return outputTexts_[rank]; }

  bool hasPriorities() const { return hasPriorities_; }
  bool hasSpellPriorities() const { return hasSpellPriorities_; }
  bool hasNpoc() const { return hasNpoc_; }
  bool hasOutputCodes() const { return hasOutputCodes_; }

 private:
  Line& lineOf(const std::string& text);
  void rankOutputTexts();

  CodeDictionary texts_;  // over the tables' own texts
  std::vector<Line> lines_;
  std::vector<const std::string*> lineTexts_;  // per line, into the tables
  std::vector<std::string> outputTexts_;       // by rank
  bool hasPriorities_ = false;
  bool hasSpellPriorities_ = false;
  bool hasNpoc_ = false;
  bool hasOutputCodes_ = false;
};

// The table's line of each service line of some episodes, in order, null where no table holds
// it: what the steps that take lines would look up themselves.
using ServiceLineRefs = boost::container::small_vector<const ServiceLineTable::Line*, 64>;
// Appends the lines of serviceLines (none when it is null).
void findServiceLines(const ServiceLineTable& table, const std::vector<std::string>* serviceLines,
                      ServiceLineRefs& lines);

// Each step does nothing and returns false when the table lacks what it needs ("PS_dom",
// "PS_dom_sp", the NPoC map, the output code map). Those that take lines read them in place
// of looking up the episode's "ServiceLine" list, which must not have changed since.

// The first three steps take a recorder (see derivation/recorder.h) that hears each service
// line weighed and the NPoC looked up.

// Sets "DominantServiceLine" to the episode's service line with the highest priority of 0 or
// more, the earliest on a tie; true when one was chosen (otherwise the item is left as it was).
template <typename Recorder>
bool selectDominantServiceLine(const ServiceLineTable& table, Episode& episode, Recorder& recorder);
template <typename Recorder>
bool selectDominantServiceLine(const ServiceLineTable& table, Episode& episode,
                               const ServiceLineTable::Line* const* lines, Recorder& recorder);
inline bool selectDominantServiceLine(const ServiceLineTable& table, Episode& episode) {
  NoRecorder none;
  return selectDominantServiceLine(table, episode, none);
}

// As above over the service lines of all episodes in request order, with the spell's
// priorities, written to the spell.
template <typename Recorder>
bool selectSpellDominantServiceLine(const ServiceLineTable& table, Spell& spell,
                                    Recorder& recorder);
// lines: those of every episode, in order.
template <typename Recorder>
bool selectSpellDominantServiceLine(const ServiceLineTable& table, Spell& spell,
                                    const ServiceLineTable::Line* const* lines, Recorder& recorder);
inline bool selectSpellDominantServiceLine(const ServiceLineTable& table, Spell& spell) {
  NoRecorder none;
  return selectSpellDominantServiceLine(table, spell, none);
}

// Creates "DominantServiceLine" empty when absent, and sets "DominantNpoc" to its NPoC when
// the table maps it (otherwise "DominantNpoc" is left as it was).
template <typename Recorder>
bool assignDominantNpoc(const ServiceLineTable& table, Episode& record, Recorder& recorder);
inline bool assignDominantNpoc(const ServiceLineTable& table, Episode& record) {
  NoRecorder none;
  return assignDominantNpoc(table, record, none);
}

// Creates "DominantServiceLine" empty when absent, and replaces it by its output code when the
// table maps it.
bool mapDominantServiceLine(const ServiceLineTable& table, Episode& record);

// Replaces every mapped element of "ServiceLine" by its output code, creating the item empty
// when absent, then sorts the list byte-wise, keeping duplicates.
bool mapServiceLines(const ServiceLineTable& table, Episode& episode);
bool mapServiceLines(const ServiceLineTable& table, Episode& episode,
                     const ServiceLineTable::Line* const* lines);

}  // namespace ktl

#endif  // DERIVATION_DOMINANT_SERVICE_LINE_H_
