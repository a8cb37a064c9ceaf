// One episode as the compiled rules of derivation/rule_index.h see it, and the ten rule
// types' evaluators over it (each type's facts are in reference/rule_type.h).
#ifndef DERIVATION_EPISODE_VIEW_H_
#define DERIVATION_EPISODE_VIEW_H_

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "derivation/code_table.h"
#include "derivation/recorder.h"
#include "derivation/rule_index.h"

namespace ktl {

class Episode;

// One episode as the compiled rules see it: per slot the item and list it holds, the list
// elements' code ids and the lists those codes hit. Refers into episode, which must not
// change except through appendServiceLine while the view is used.
class EpisodeView {
 public:
  // codes: over index.codes(), for episode.
  EpisodeView(const RuleIndex& index, Episode& episode, EpisodeCodes& codes);

  // True when every rule of rules holds, in order, stopping at the first that does not;
  // rules that meet a missing item they need append an error to the episode.
  template <typename Recorder = NoRecorder>
  bool evaluate(RuleRange rules, Recorder& recorder);
  bool evaluate(RuleRange rules) {
    NoRecorder none;
    return evaluate(rules, none);
  }

  // Appends to the episode's "ServiceLine" and refreshes its slot.
  // code: findCode(serviceLine) of the index.
  void appendServiceLine(const std::string& serviceLine, std::uint32_t code);

  struct Slot {
    const std::string* item = nullptr;
    std::uint32_t itemCode = kNoCode;
    const std::vector<std::string>* list = nullptr;
    std::uint32_t codesBegin = 0;  // into codes_ (the "ServiceLine" slot: serviceLineCodes_)
    std::uint32_t codesEnd = 0;
  };
  const Slot& slot(std::uint16_t id) const { return slots_[id]; }
  // Whether the episode has both "DGVP" and "Procedure", without which a dominant-procedure
  // chain reports them missing.
  bool hasDgvpAndProcedures() const {
    return slots_[kDgvpSlot].item != nullptr && slots_[kProcedureSlot].list != nullptr;
  }
  // True when list is in the hit set (see RuleIndex::wholeHitSetOf), which must be kept.
  bool isHit(std::uint16_t hitSet, std::uint32_t list) const {
    if (list == kNoList) return false;
    return (hits_[hitSet * words_ + (list >> 6)] >> (list & 63) & 1u) != 0;
  }
  // The words of one hit set over lists lists: at least one, so that every kept slot has a
  // place even without lists.
  static std::uint32_t hitWordsOf(std::uint32_t lists) { return lists / 64 + 1; }
  // A kept hit set as hitWordCount() words of bits.
  const std::uint64_t* hitWords(std::uint16_t hitSet) const { return &hits_[hitSet * words_]; }
  std::uint32_t hitWordCount() const { return words_; }

 private:
  [[gnu::always_inline]] bool evaluateRule(const CompiledRule& rule);
  void addHits(std::uint16_t hitSet, std::uint32_t code);
  const std::uint32_t* codesOf(const Slot& slot) const;
  std::size_t codeCount(const Slot& slot) const { return slot.codesEnd - slot.codesBegin; }
  // Whether the rule's last position is at or past the slot's last element.
  bool isInRange(const Slot& slot, const CompiledRule& rule) const {
    return static_cast<std::int64_t>(codeCount(slot)) <= rule.lastPosition;
  }
  bool isAnyInRange(const Slot& slot, const CompiledRule& rule) const;
  bool dataItemInList(const CompiledRule& rule);
  bool allDataItemInList(const CompiledRule& rule);
  bool dgvpInList(const CompiledRule& rule);
  bool nestedDataItemInList(const CompiledRule& rule);
  bool nestedDgvpInList(const CompiledRule& rule);
  bool sumListValues(const CompiledRule& rule) const;
  bool sumDistinctValues(const CompiledRule& rule) const;
  bool relDataItemInList(const CompiledRule& rule) const;
  bool nextDataItemInList(const CompiledRule& rule) const;
  const Slot* gateTriggerList(const CompiledRule& rule, std::int32_t* pos) const;
  bool isSameCode(std::uint32_t code, const std::string& text, std::uint32_t otherCode,
                  const std::string& otherText) const;
  void addMissingFieldError(const CompiledRule& rule, const char* message);

  const RuleIndex& index_;
  Episode& episode_;
  // Room for a typical episode and reference set without the heap.
  boost::container::small_vector<Slot, 64> slots_;
  using CodeIds = boost::container::small_vector<std::uint32_t, 48>;
  CodeIds codes_;
  CodeIds serviceLineCodes_;
  std::vector<std::string>* serviceLines_ =
      nullptr;  // the episode's "ServiceLine", once it has one
  std::uint32_t words_;
  boost::container::small_vector<std::uint64_t, 64> hits_;
};

// Inline, so that each caller has its own copy of the loop and of its branches.
template <typename Recorder>
inline bool EpisodeView::evaluate(RuleRange rules, Recorder& recorder) {
  if (rules.begin == RuleIndex::kNeverRange.begin) {
    recorder.ruleSetEvaluated(rules, 0, false);
    return false;
  }
  const std::vector<CompiledRule>& all = index_.rules();
  for (std::uint32_t i = rules.begin; i < rules.end; ++i) {
    if (!evaluateRule(all[i])) {
      recorder.ruleSetEvaluated(rules, i - rules.begin + 1, false);
      return false;
    }
  }
  recorder.ruleSetEvaluated(rules, rules.end - rules.begin, true);
  return true;
}

inline bool EpisodeView::evaluateRule(const CompiledRule& rule) {
  switch (rule.filter) {
    case RuleFilter::Never:
      return false;
    case RuleFilter::ListHits: {
      const bool isSlotHit = isHit(rule.hitSet, rule.list);
      const bool isOldHit = rule.oldHitSet != kNoSlot && isHit(rule.oldHitSet, rule.list);
      if (!isSlotHit && !isOldHit) return false;
      if (rule.isHeldByHits() && (isSlotHit ? isInRange(slots_[rule.slot], rule)
                                            : isInRange(slots_[rule.oldSlot], rule))) {
        return true;
      }
      break;
    }
    case RuleFilter::FirstHits:
      return isHit(rule.hitSet, rule.list) ||
             (rule.oldHitSet != kNoSlot && isHit(rule.oldHitSet, rule.list));
    case RuleFilter::DgvpStartsChain: {
      if (hasDgvpAndProcedures()) {
        const std::int32_t* value = index_.valueOf(slots_[kDgvpSlot].itemCode, rule.list);
        if (value == nullptr || *value != 1) return false;
      }
      break;
    }
    case RuleFilter::ItemHits:
    case RuleFilter::None:
      break;
  }
  switch (rule.type) {
    case RuleType::DataItemInList:
      return dataItemInList(rule);
    case RuleType::NestedDataItemInList:
      return nestedDataItemInList(rule);
    case RuleType::DGVPInList:
      return dgvpInList(rule);
    case RuleType::NestedDGVPInList:
      return nestedDgvpInList(rule);
    case RuleType::True:
      return true;
    case RuleType::SumListValues:
      return sumListValues(rule);
    case RuleType::SumDistinctValues:
      return sumDistinctValues(rule);
    case RuleType::RelDataItemInList:
      return relDataItemInList(rule);
    case RuleType::AllDataItemInList:
      return allDataItemInList(rule);
    case RuleType::NextDataItemInList:
      return nextDataItemInList(rule);
  }
  return false;
}

inline bool EpisodeView::dgvpInList(const CompiledRule& rule) {
  const Slot& dgvp = slots_[kDgvpSlot];
  if (dgvp.item == nullptr) {
    addMissingFieldError(rule, "Episode does not contain field DGVP ");
    return false;
  }
  return index_.valueOf(dgvp.itemCode, rule.list) != nullptr;
}

}  // namespace ktl

#endif  // DERIVATION_EPISODE_VIEW_H_
