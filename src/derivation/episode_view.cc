#include "derivation/episode_view.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstring>
#include <optional>

#include "derivation/trace_recorder.h"
#include "host/records.h"

namespace ktl {

EpisodeView::EpisodeView(const RuleIndex& index, Episode& episode, EpisodeCodes& codes)
    : index_(index),
      episode_(episode),
      slots_(index.slotCount()),
      words_(hitWordsOf(index.listCount())),
      hits_(static_cast<std::size_t>(index.hitSetCount()) * words_,
            boost::container::default_init) {
  // Cleared as one block: the container's own fill goes word by word.
  std::memset(hits_.data(), 0, hits_.size() * sizeof(std::uint64_t));
  // The known items find their slots by id; only the others are looked up by name.
  // Their codes come from codes, which earlier steps may have taken already.
  const auto placeKnownItem = [&](KnownItem known, const std::string& value) {
    const std::uint16_t id = index.slotOfKnown(known);
    if (id == kNoSlot) return;
    slots_[id].item = &value;
    slots_[id].itemCode = codes.itemCode(known);
  };
  const auto placeOtherItem = [&](const std::string& name, const std::string& value) {
    const std::uint16_t id = index.findSlot(name);
    if (id == kNoSlot) return;
    slots_[id].item = &value;
    slots_[id].itemCode = index.findCode(value);
  };
  episode.items.visit(placeKnownItem, placeOtherItem);
  std::size_t elements = 0;
  const auto countElements = [&](auto, const std::vector<std::string>& list) {
    elements += list.size();
  };
  episode.listItems.visit(countElements, countElements);
  codes_.reserve(elements);
  // known: the ids of the list's elements, or null to look them up.
  const auto placeList = [&](std::uint16_t id, const std::vector<std::string>& list,
                             const std::uint32_t* known) {
    Slot& slot = slots_[id];
    slot.list = &list;
    CodeIds& target = id == index.serviceLineSlot() ? serviceLineCodes_ : codes_;
    slot.codesBegin = static_cast<std::uint32_t>(target.size());
    const std::uint16_t whole = index.wholeHitSetOf(id);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint32_t code = known != nullptr ? known[i] : index.findCode(list[i]);
      target.push_back(code);
      addHits(whole, code);
    }
    if (!list.empty()) addHits(index.firstHitSetOf(id), target[slot.codesBegin]);
    slot.codesEnd = static_cast<std::uint32_t>(target.size());
  };
  const auto placeKnownList = [&](KnownItem known, const std::vector<std::string>& list) {
    const std::uint16_t id = index.slotOfKnown(known);
    if (id != kNoSlot) placeList(id, list, codes.listCodes(known));
  };
  const auto placeOtherList = [&](const std::string& name, const std::vector<std::string>& list) {
    const std::uint16_t id = index.findSlot(name);
    if (id != kNoSlot) placeList(id, list, nullptr);
  };
  episode.listItems.visit(placeKnownList, placeOtherList);
  if (episode.findList(KnownItem::ServiceLine) != nullptr) {
    serviceLines_ = &episode.list(KnownItem::ServiceLine);
  }
}

void EpisodeView::appendServiceLine(const std::string& serviceLine, std::uint32_t code) {
  if (serviceLines_ == nullptr) {
    constexpr std::size_t kTypicalCount = 8;
    // "ServiceLine" has a fixed place in the record, so creating it moves no other list.
    serviceLines_ = &episode_.list(KnownItem::ServiceLine);
    serviceLines_->reserve(kTypicalCount);
  }
  serviceLines_->push_back(serviceLine);
  const std::uint16_t id = index_.serviceLineSlot();
  if (id == kNoSlot) return;
  Slot& slot = slots_[id];
  slot.list = serviceLines_;
  serviceLineCodes_.push_back(code);
  slot.codesEnd = static_cast<std::uint32_t>(serviceLineCodes_.size());
  // The walk's list never decides a filter (see filterOf), so it keeps no hits.
}

void EpisodeView::addHits(std::uint16_t hitSet, std::uint32_t code) {
  if (hitSet == kNoSlot || code == kNoCode) return;
  std::uint64_t* hits = &hits_[hitSet * words_];
  for (const ListValue *it = index_.runBegin(code), *end = index_.runEnd(code); it != end; ++it) {
    hits[it->list >> 6] |= std::uint64_t{1} << (it->list & 63);
  }
}

const std::uint32_t* EpisodeView::codesOf(const Slot& slot) const {
  const bool isServiceLine =
      static_cast<std::size_t>(&slot - slots_.data()) == index_.serviceLineSlot();
  return (isServiceLine ? serviceLineCodes_.data() : codes_.data()) + slot.codesBegin;
}

void EpisodeView::addMissingFieldError(const CompiledRule& rule, const char* message) {
  const std::string& name = index_.itemNameOf(rule);
  episode_.addError(ErrorEntry::message(name, message + name));
}

// The zero-based indexes [begin, end) of the rule's positions (which count from 1) in a list
// of count elements.
static void rangeOf(const CompiledRule& rule, std::size_t count, std::size_t* begin,
                    std::size_t* end) {
  const std::int64_t first = std::max<std::int64_t>(rule.firstPosition, 1);
  const std::int64_t last =
      std::min<std::int64_t>(rule.lastPosition, static_cast<std::int64_t>(count));
  *begin = static_cast<std::size_t>(first - 1);
  *end = last < first ? *begin : static_cast<std::size_t>(last);
}

bool EpisodeView::isAnyInRange(const Slot& slot, const CompiledRule& rule) const {
  const std::uint32_t* codes = codesOf(slot);
  std::size_t begin = 0;
  std::size_t end = 0;
  const std::size_t count = codeCount(slot);
  rangeOf(rule, count, &begin, &end);
  // A range of every element, or of the first alone, is answered by the slot's hits when
  // they are kept.
  const auto id = static_cast<std::uint16_t>(&slot - slots_.data());
  if (begin == 0 && end == count && index_.wholeHitSetOf(id) != kNoSlot) {
    return isHit(index_.wholeHitSetOf(id), rule.list);
  }
  if (begin == 0 && end == 1 && index_.firstHitSetOf(id) != kNoSlot) {
    return isHit(index_.firstHitSetOf(id), rule.list);
  }
  for (std::size_t i = begin; i < end; ++i) {
    if (index_.valueOf(codes[i], rule.list) != nullptr) return true;
  }
  return false;
}

bool EpisodeView::dataItemInList(const CompiledRule& rule) {
  const Slot& slot = slots_[rule.slot];
  switch (rule.itemType) {
    case FieldType::String:
      if (slot.item == nullptr) {
        addMissingFieldError(rule, "Episode does not contain field: ");
        return false;
      }
      return index_.valueOf(slot.itemCode, rule.list) != nullptr;
    case FieldType::StringArray:
      return slot.list != nullptr && isAnyInRange(slot, rule);
    case FieldType::None:
      break;
  }
  return false;
}

bool EpisodeView::allDataItemInList(const CompiledRule& rule) {
  if (rule.itemType != FieldType::StringArray) return dataItemInList(rule);
  const Slot& slot = slots_[rule.slot];
  if (slot.list != nullptr && isAnyInRange(slot, rule)) return true;
  const Slot& old = slots_[rule.oldSlot];
  return old.list != nullptr && isAnyInRange(old, rule);
}

// Two's-complement wrap-around, computed without signed overflow.
static std::int32_t addWrapping(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

bool EpisodeView::sumListValues(const CompiledRule& rule) const {
  const Slot& slot = slots_[rule.slot];
  if (slot.list == nullptr) return false;
  const std::uint32_t* codes = codesOf(slot);
  std::size_t begin = 0;
  std::size_t end = 0;
  rangeOf(rule, codeCount(slot), &begin, &end);
  std::int32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (const std::int32_t* value = index_.valueOf(codes[i], rule.list)) {
      sum = addWrapping(sum, *value);
    }
  }
  return sum >= rule.threshold;
}

bool EpisodeView::sumDistinctValues(const CompiledRule& rule) const {
  const Slot& slot = slots_[rule.slot];
  if (slot.list == nullptr) return false;
  const std::uint32_t* codes = codesOf(slot);
  std::size_t begin = 0;
  std::size_t end = 0;
  rangeOf(rule, codeCount(slot), &begin, &end);
  // Equal texts have equal ids, and a code without an id adds nothing, so the distinct ids
  // of listed codes give the sum of the distinct texts.
  boost::container::small_vector<std::uint32_t, 32> seen;
  std::int32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::int32_t* value = index_.valueOf(codes[i], rule.list);
    if (value == nullptr || std::find(seen.begin(), seen.end(), codes[i]) != seen.end()) continue;
    seen.push_back(codes[i]);
    sum = addWrapping(sum, *value);
  }
  return sum >= rule.threshold;
}

// The rule's list slot when it is list-valued, present and named by "GateTriggerField",
// with "GateTriggerPos" as a number.
const EpisodeView::Slot* EpisodeView::gateTriggerList(const CompiledRule& rule,
                                                      std::int32_t* pos) const {
  if (rule.itemType != FieldType::StringArray) return nullptr;
  const Slot& slot = slots_[rule.slot];
  if (slot.list == nullptr) return nullptr;
  const std::string* field = slots_[kGateFieldSlot].item;
  if ((field == nullptr ? std::string_view() : std::string_view(*field)) !=
      index_.itemNameOf(rule)) {
    return nullptr;
  }
  const std::string* text = slots_[kGatePosSlot].item;
  if (text == nullptr) return nullptr;
  const std::optional<std::int32_t> value = parseDecimal(*text);
  if (!value) return nullptr;
  *pos = *value;
  return &slot;
}

// The first zero-based index after the gate trigger: index pos + 1, or 0 for a negative pos.
static std::size_t firstIndexAfter(std::int32_t pos) {
  return pos < 0 ? 0 : static_cast<std::size_t>(pos) + 1;
}

bool EpisodeView::nextDataItemInList(const CompiledRule& rule) const {
  std::int32_t pos = 0;
  const Slot* slot = gateTriggerList(rule, &pos);
  if (slot == nullptr) return false;
  const std::size_t index = firstIndexAfter(pos);
  if (index >= codeCount(*slot)) return false;
  return index_.valueOf(codesOf(*slot)[index], rule.list) != nullptr;
}

// Walks the supplementary codes right after the gate trigger; the first main code ends it.
bool EpisodeView::relDataItemInList(const CompiledRule& rule) const {
  std::int32_t pos = 0;
  const Slot* slot = gateTriggerList(rule, &pos);
  if (slot == nullptr) return false;
  const std::uint32_t* codes = codesOf(*slot);
  for (std::size_t i = firstIndexAfter(pos); i < codeCount(*slot); ++i) {
    if (!index_.isSupplementary(codes[i])) return false;
    if (index_.valueOf(codes[i], rule.list) != nullptr) return true;
  }
  return false;
}

// A chain starts at any code of value 1 and grows by supplementary codes whose values (up to
// the threshold) have not been seen in it yet; a repeated value or a main code restarts it.
bool EpisodeView::nestedDataItemInList(const CompiledRule& rule) {
  const Slot& slot = slots_[rule.slot];
  if (slot.list == nullptr) return false;
  const std::int32_t threshold = rule.threshold;
  // The count is compared unsigned, so a negative threshold can never be reached.
  const std::uint32_t wantedCount = static_cast<std::uint32_t>(threshold);
  boost::container::small_vector<std::int32_t, 16> values;
  bool isOpen = false;
  const std::uint32_t* codes = codesOf(slot);
  const std::size_t count = codeCount(slot);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t position = static_cast<std::int64_t>(i) + 1;
    if (position < rule.firstPosition) continue;
    if (position > rule.lastPosition) return false;
    const std::uint32_t code = codes[i];
    const std::int32_t* value = index_.valueOf(code, rule.list);
    if (isOpen) {
      if (!index_.isSupplementary(code)) {
        values.clear();
        isOpen = false;
      } else if (value != nullptr && *value <= threshold) {
        if (std::find(values.begin(), values.end(), *value) != values.end()) {
          values.clear();
          isOpen = false;
        } else {
          values.push_back(*value);
        }
      }
    }
    if (!isOpen && value != nullptr && *value == 1) {
      if (std::find(values.begin(), values.end(), 1) == values.end()) values.push_back(1);
      isOpen = true;
    }
    if (values.size() >= wantedCount) return true;
  }
  return false;
}

bool EpisodeView::isSameCode(std::uint32_t code, const std::string& text, std::uint32_t otherCode,
                             const std::string& otherText) const {
  if (code != kNoCode || otherCode != kNoCode) return code == otherCode;
  return text == otherText;
}

// A chain starts at the dominant procedure with value 1 and continues, through supplementary
// codes only, with values 2, 3, ... in order; it never runs across a second occurrence of the
// dominant procedure.
bool EpisodeView::nestedDgvpInList(const CompiledRule& rule) {
  const Slot& dgvp = slots_[kDgvpSlot];
  const Slot& procedures = slots_[kProcedureSlot];
  if (!hasDgvpAndProcedures()) {
    addMissingFieldError(rule, "Episode does not contain field DGVP ");
    return false;
  }
  const std::int32_t threshold = rule.threshold;
  std::int64_t depth = 1;
  bool isDgvpSeen = false;
  const std::uint32_t* codes = codesOf(procedures);
  const std::size_t count = codeCount(procedures);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t position = static_cast<std::int64_t>(i) + 1;
    if (position < rule.firstPosition) continue;
    if (position > rule.lastPosition) return false;
    const std::uint32_t code = codes[i];
    const bool isDgvp = isSameCode(code, (*procedures.list)[i], dgvp.itemCode, *dgvp.item);
    if (isDgvp) {
      if (isDgvpSeen) return false;
      isDgvpSeen = true;
    }
    const std::int32_t* value = index_.valueOf(code, rule.list);
    bool isChainStep = false;
    if (depth >= 2) {
      if (!index_.isSupplementary(code)) {
        depth = 1;
      } else {
        if (value != nullptr && *value == depth) ++depth;
        isChainStep = true;
      }
    }
    if (!isChainStep && isDgvp && value != nullptr && *value == 1) depth = 2;
    if (depth > threshold) return true;
  }
  return false;
}

}  // namespace ktl
