// Rules compiled for fast evaluation: the codes of the lists the rules read, with their
// (list, value) runs, and the item names as fixed slots (see derivation/episode_view.h for
// one episode's view of them).
#ifndef DERIVATION_RULE_INDEX_H_
#define DERIVATION_RULE_INDEX_H_

#include <array>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "derivation/code_table.h"
#include "derivation/recorder.h"
#include "host/field_catalogue.h"
#include "host/item_names.h"
#include "reference/rule_definitions.h"

namespace ktl {

class ReferenceData;

inline constexpr std::uint32_t kNoList = 0xFFFFFFFFu;
inline constexpr std::uint16_t kNoSlot = 0xFFFFu;
// The slots of "DGVP", "Procedure", "GateTriggerField" and "GateTriggerPos", which every
// index has first.
inline constexpr std::uint16_t kDgvpSlot = 0;
inline constexpr std::uint16_t kProcedureSlot = 1;
inline constexpr std::uint16_t kGateFieldSlot = 2;
inline constexpr std::uint16_t kGatePosSlot = 3;

// Half a cache line, so that a rule set's first rule is one line away.
struct alignas(32) CompiledRule {
  RuleType type = RuleType::True;
  FieldType itemType = FieldType::None;
  RuleFilter filter = RuleFilter::None;
  std::uint8_t traits = 0;          // kReadsServiceLine, kIsHeldByHits
  std::uint16_t slot = kNoSlot;     // the rule's item
  std::uint16_t oldSlot = kNoSlot;  // AllDataItemInList: the item's "Old" list
  // ListHits: the hit sets (see RuleIndex::hitSetCount) of slot and oldSlot that decide.
  std::uint16_t hitSet = kNoSlot;
  std::uint16_t oldHitSet = kNoSlot;
  std::int16_t threshold = 0;
  std::uint32_t list = kNoList;
  std::int32_t firstPosition = 1;
  std::int32_t lastPosition = 1;

  // Its slot or old slot is "ServiceLine".
  static constexpr std::uint8_t kReadsServiceLine = 1;
  // ListHits: the rule holds once the hit set of slot (or of oldSlot) holds its list and its
  // range reaches that item's last element (a range from position 1, in a rule that asks for
  // any element of the range in its list).
  static constexpr std::uint8_t kIsHeldByHits = 2;
  bool readsServiceLine() const { return (traits & kReadsServiceLine) != 0; }
  bool isHeldByHits() const { return (traits & kIsHeldByHits) != 0; }
};
static_assert(sizeof(CompiledRule) == 32, "two rules to a cache line");

struct ListValue {
  std::uint32_t list;
  std::int32_t value;
};

// Built once per preparation from the rule sets a mode can reach; read-only afterwards.
// Points into the store, which must outlive it.
class RuleIndex {
 public:
  // Prepares for the supplementary lists "Approach" and "Site"; false when one is missing.
  // The codes go into codes (by default a table of the index's own), which later steps of
  // the mode may share.
  bool initialise(const ReferenceData& data,
                  std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>());
  // The compiled range of rules (once per rule set; null gives an empty range that never
  // holds, see RuleRange of kNeverRange).
  RuleRange compile(const RuleSet* rules);
  // Call after the last compile: adds the codes of every list the rules name to the table.
  void finish();

  const std::vector<CompiledRule>& rules() const { return rules_; }
  // The item name of the store's rule that rule was compiled from, for error texts.
  const std::string& itemNameOf(const CompiledRule& rule) const {
    return *itemNames_[static_cast<std::size_t>(&rule - rules_.data())];
  }
  std::uint16_t slotCount() const { return static_cast<std::uint16_t>(slotNames_.size()); }
  std::uint32_t listCount() const { return static_cast<std::uint32_t>(lists_.size()); }
  const std::string& slotName(std::uint16_t slot) const { return slotNames_[slot]; }
  // A hit set is the lists that a list slot's codes hit: those of all its elements, or those
  // of its first element alone (for rules that look at position 1 only). These give a slot's
  // hit sets, or kNoSlot for those not kept.
  std::uint16_t wholeHitSetOf(std::uint16_t slot) const { return wholeHitSets_[slot]; }
  std::uint16_t firstHitSetOf(std::uint16_t slot) const { return firstHitSets_[slot]; }
  std::uint16_t hitSetCount() const { return hitSetCount_; }
  // The slot the walk appends to ("ServiceLine"), or kNoSlot when no rule reads it.
  std::uint16_t serviceLineSlot() const { return serviceLineSlot_; }
  // Whether a rule of the range reads "ServiceLine", so that its outcome may change during
  // the walk of one episode; the outcome of any other range changes only with the errors it
  // appends.
  bool readsServiceLine(RuleRange rules) const;
  std::uint32_t findCode(std::string_view text) const { return codes_->find(text); }
  const CodeTable& codes() const { return *codes_; }
  // The slot of an item name, or kNoSlot; after finish.
  std::uint16_t findSlot(std::string_view name) const {
    const std::uint32_t id = slotDictionary_.find(name);
    return id == kNoCode ? kNoSlot : static_cast<std::uint16_t>(id);
  }
  // findSlot of a known name, looked up once; after finish.
  std::uint16_t slotOfKnown(KnownItem id) const {
    return slotsOfKnown_[static_cast<std::size_t>(id)];
  }

  // The value of code in list, or null.
  const std::int32_t* valueOf(std::uint32_t code, std::uint32_t list) const {
    if (code == kNoCode) return nullptr;
    const CodeFacts& facts = codes_->facts(code);
    std::size_t count = facts.runEnd - facts.runBegin;
    if (count == 0) return nullptr;
    // Runs are in list order, each list at most once: halved down to the last pair at or
    // before list, by selects rather than branches.
    const ListValue* base = &runs_[facts.runBegin];
    while (count > 1) {
      const std::size_t half = count / 2;
      base = base[half].list <= list ? base + half : base;
      count -= half;
    }
    return base->list == list ? &base->value : nullptr;
  }
  // The (list, value) pairs of code, in list order.
  const ListValue* runBegin(std::uint32_t code) const {
    return &runs_[codes_->facts(code).runBegin];
  }
  const ListValue* runEnd(std::uint32_t code) const { return &runs_[codes_->facts(code).runEnd]; }
  // True for the empty code and the codes of "Approach" and "Site".
  bool isSupplementary(std::uint32_t code) const {
    return code != kNoCode && codes_->facts(code).isSupplementary;
  }

  static constexpr RuleRange kNeverRange{0xFFFFFFFFu, 0xFFFFFFFFu};

 private:
  std::uint16_t slotOf(const std::string& name);
  std::uint32_t listIdOf(const ValueList* list);
  std::uint16_t keepHits(std::uint16_t slot, bool isFirstOnly);
  static constexpr std::array<std::uint16_t, kKnownItemCount> noSlots() {
    std::array<std::uint16_t, kKnownItemCount> slots{};
    for (std::uint16_t& slot : slots) slot = kNoSlot;
    return slots;
  }

  const ValueList* approach_ = nullptr;
  const ValueList* site_ = nullptr;
  std::vector<CompiledRule> rules_;
  std::vector<const std::string*> itemNames_;  // per rule, into the store
  boost::unordered_map<const RuleSet*, RuleRange> compiled_;
  std::vector<std::string> slotNames_;
  boost::unordered_map<std::string, std::uint16_t> slotIds_;
  CodeDictionary slotDictionary_;  // over slotNames_, once they are all known: id = slot
  std::array<std::uint16_t, kKnownItemCount> slotsOfKnown_ = noSlots();  // filled by finish
  std::uint16_t serviceLineSlot_ = kNoSlot;
  std::vector<std::uint16_t> wholeHitSets_;
  std::vector<std::uint16_t> firstHitSets_;
  std::uint16_t hitSetCount_ = 0;
  std::vector<const ValueList*> lists_;
  boost::unordered_map<const ValueList*, std::uint32_t> listIds_;
  std::shared_ptr<CodeTable> codes_;
  std::vector<ListValue> runs_;
};

}  // namespace ktl

#endif  // DERIVATION_RULE_INDEX_H_
