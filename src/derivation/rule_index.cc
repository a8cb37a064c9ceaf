#include "derivation/rule_index.h"

#include <algorithm>
#include <utility>

#include "reference/reference_data.h"

namespace ktl {

bool RuleIndex::initialise(const ReferenceData& data, std::shared_ptr<CodeTable> codes) {
  codes_ = std::move(codes);
  approach_ = data.findList("Approach");
  site_ = data.findList("Site");
  if (approach_ == nullptr || site_ == nullptr) return false;
  for (const char* name : {"DGVP", "Procedure", "GateTriggerField", "GateTriggerPos"}) {
    slotOf(name);
  }
  return true;
}

std::uint16_t RuleIndex::slotOf(const std::string& name) {
  auto it = slotIds_.find(name);
  if (it != slotIds_.end()) return it->second;
  const auto slot = static_cast<std::uint16_t>(slotNames_.size());
  slotNames_.push_back(name);
  slotIds_.emplace(name, slot);
  wholeHitSets_.push_back(kNoSlot);
  firstHitSets_.push_back(kNoSlot);
  if (name == "ServiceLine") serviceLineSlot_ = slot;
  return slot;
}

std::uint16_t RuleIndex::keepHits(std::uint16_t slot, bool isFirstOnly) {
  if (slot == kNoSlot) return kNoSlot;
  std::uint16_t& hitSet = (isFirstOnly ? firstHitSets_ : wholeHitSets_)[slot];
  if (hitSet == kNoSlot) hitSet = hitSetCount_++;
  return hitSet;
}

// Whether only the codes at the rule's positions count towards it (the others are never looked
// at), and those positions are position 1 alone.
static bool looksAtFirstOnly(const Rule& rule) {
  return factsOf(rule.type).positions == RulePositions::Range && rule.firstPosition <= 1 &&
         rule.lastPosition == 1;
}

// Whether the rule holds when any element of its list item in its range is in its list, and
// its range starts at position 1.
static bool isAnyInRangeRule(const Rule& rule) {
  return (rule.type == RuleType::DataItemInList || rule.type == RuleType::AllDataItemInList) &&
         rule.itemType == FieldType::StringArray && rule.firstPosition <= 1;
}

std::uint32_t RuleIndex::listIdOf(const ValueList* list) {
  if (list == nullptr) return kNoList;
  auto it = listIds_.find(list);
  if (it != listIds_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(lists_.size());
  lists_.push_back(list);
  listIds_.emplace(list, id);
  return id;
}

// Whether threshold is one under which the rule type's filter holds (see ThresholdRule).
static bool isThresholdFiltered(ThresholdRule need, std::int16_t threshold) {
  switch (need) {
    case ThresholdRule::Any:
      return true;
    case ThresholdRule::Positive:
      return threshold > 0;
    case ThresholdRule::NonZero:
      return threshold != 0;
  }
  return false;
}

// Which shortcut a rule allows; see RuleFilter and RuleTypeFacts. A rule on the list the walk
// appends to is never filtered by its hits, since what it hits changes during the walk.
static RuleFilter filterOf(const Rule& rule, bool readsServiceLine) {
  const RuleTypeFacts& facts = factsOf(rule.type);
  if (!isThresholdFiltered(facts.threshold, rule.threshold)) return RuleFilter::None;
  const RuleFilter filter = facts.filterByItemType[static_cast<std::size_t>(rule.itemType)];
  return filter == RuleFilter::ListHits && readsServiceLine ? RuleFilter::None : filter;
}

RuleRange RuleIndex::compile(const RuleSet* rules) {
  if (rules == nullptr) return kNeverRange;
  auto it = compiled_.find(rules);
  if (it != compiled_.end()) return it->second;
  RuleRange range{static_cast<std::uint32_t>(rules_.size()), 0};
  for (const Rule& rule : *rules) {
    CompiledRule compiled;
    compiled.type = rule.type;
    compiled.itemType = rule.itemType;
    compiled.slot = slotOf(rule.itemName);
    if (rule.type == RuleType::AllDataItemInList && rule.itemType == FieldType::StringArray) {
      compiled.oldSlot = slotOf(rule.itemName + "Old");
    }
    compiled.list = listIdOf(rule.list);
    compiled.firstPosition = rule.firstPosition;
    compiled.lastPosition = rule.lastPosition;
    compiled.threshold = rule.threshold;
    const bool readsServiceLine =
        serviceLineSlot_ != kNoSlot &&
        (compiled.slot == serviceLineSlot_ || compiled.oldSlot == serviceLineSlot_);
    if (readsServiceLine) compiled.traits |= CompiledRule::kReadsServiceLine;
    compiled.filter = filterOf(rule, readsServiceLine);
    if (rule.type == RuleType::DGVPInList) compiled.slot = slotOf("DGVP");
    if (compiled.filter == RuleFilter::ListHits) {
      const bool isFirstOnly = looksAtFirstOnly(rule);
      compiled.hitSet = keepHits(compiled.slot, isFirstOnly);
      compiled.oldHitSet = keepHits(compiled.oldSlot, isFirstOnly);
      if (isFirstOnly && factsOf(rule.type).isDecidedByFirstHit &&
          rule.itemType == FieldType::StringArray) {
        compiled.filter = RuleFilter::FirstHits;
      }
      if (isAnyInRangeRule(rule)) compiled.traits |= CompiledRule::kIsHeldByHits;
    }
    rules_.push_back(compiled);
    itemNames_.push_back(&rule.itemName);
  }
  range.end = static_cast<std::uint32_t>(rules_.size());
  compiled_.emplace(rules, range);
  return range;
}

// The bits of list hits that one episode may need, at most: past it no hits are kept and no
// rule is filtered by them, which costs time but changes no result.
constexpr std::size_t kMaxHitWords = 1 << 14;

void RuleIndex::finish() {
  if (static_cast<std::size_t>(hitSetCount_) * ((lists_.size() + 63) / 64) > kMaxHitWords) {
    for (CompiledRule& rule : rules_) {
      if (rule.filter == RuleFilter::ListHits || rule.filter == RuleFilter::FirstHits) {
        rule.filter = RuleFilter::None;
      }
      rule.traits &= static_cast<std::uint8_t>(~CompiledRule::kIsHeldByHits);
      rule.hitSet = kNoSlot;
      rule.oldHitSet = kNoSlot;
    }
    wholeHitSets_.assign(wholeHitSets_.size(), kNoSlot);
    firstHitSets_.assign(firstHitSets_.size(), kNoSlot);
    hitSetCount_ = 0;
  }
  for (const std::string& name : slotNames_) slotDictionary_.intern(name);
  for (std::size_t id = 0; id < kKnownItemCount; ++id) {
    slotsOfKnown_[id] = findSlot(kKnownItemNames[id]);
  }
  // Every code first, then their runs, since adding may move the codes. The empty code is
  // always known, so an unknown code is never empty.
  CodeTable& codes = *codes_;
  codes.add("").isSupplementary = true;
  for (const ValueList* supplementary : {approach_, site_}) {
    for (const auto& entry : *supplementary) codes.add(entry.first).isSupplementary = true;
  }
  for (const ValueList* list : lists_) {
    for (const auto& entry : *list) codes.add(entry.first);
  }
  // Each code's run in list order, placed by counting.
  std::vector<std::uint32_t> starts(codes.idLimit() + 1, 0);
  for (const ValueList* list : lists_) {
    for (const auto& entry : *list) ++starts[codes.find(entry.first) + 1];
  }
  for (std::size_t id = 0; id < codes.idLimit(); ++id) starts[id + 1] += starts[id];
  // A sentinel at the end, so that the end of the last run stays inside the vector.
  runs_.assign(starts.back() + 1, ListValue{kNoList, 0});
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  for (std::uint32_t list = 0; list < lists_.size(); ++list) {
    for (const auto& [code, value] : *lists_[list]) {
      runs_[next[codes.find(code)]++] = ListValue{list, value};
    }
  }
  for (std::uint32_t id = 0; id < codes.idLimit(); ++id) {
    codes.facts(id).runBegin = starts[id];
    codes.facts(id).runEnd = starts[id + 1];
  }
}

bool RuleIndex::readsServiceLine(RuleRange rules) const {
  if (rules.begin == kNeverRange.begin) return false;
  return std::any_of(rules_.begin() + rules.begin, rules_.begin() + rules.end,
                     [](const CompiledRule& rule) { return rule.readsServiceLine(); });
}

}  // namespace ktl
