#include "reference_walk/reference_rule_evaluator.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "host/field_catalogue.h"
#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

using Elements = std::vector<std::string>;

static const std::int32_t* valueOf(const ValueList* list, const std::string& code) {
  if (list == nullptr) return nullptr;
  auto it = list->find(code);
  return it == list->end() ? nullptr : &it->second;
}

static bool isInList(const ValueList* list, const std::string& code) {
  return valueOf(list, code) != nullptr;
}

static bool hasValue(const ValueList* list, const std::string& code, std::int64_t wanted) {
  const std::int32_t* value = valueOf(list, code);
  return value != nullptr && *value == wanted;
}

// Positions count from 1; 64 bits, so that no list is long enough to overflow them.
static bool isBeforeRange(std::int64_t position, const Rule& rule) {
  return position < rule.firstPosition;
}

static bool isAfterRange(std::int64_t position, const Rule& rule) {
  return position > rule.lastPosition;
}

// True at the first element in the rule's positions that is in the rule's list.
static bool isAnyInRange(const Elements& elements, const Rule& rule) {
  std::int64_t position = 0;
  for (const std::string& element : elements) {
    ++position;
    if (isAfterRange(position, rule)) return false;
    if (isBeforeRange(position, rule)) continue;
    if (isInList(rule.list, element)) return true;
  }
  return false;
}

// Two's-complement wrap-around, computed without signed overflow.
static std::int32_t addWrapping(std::int32_t a, std::int32_t b) {
  const std::uint32_t sum = static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b);
  if (sum <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return static_cast<std::int32_t>(sum);
  }
  return static_cast<std::int32_t>(sum - 0x80000000u) + std::numeric_limits<std::int32_t>::min();
}

// The first zero-based index after the gate trigger: index pos + 1, or 0 for a negative pos.
static std::int64_t firstIndexAfter(std::int32_t pos) {
  return pos < 0 ? 0 : static_cast<std::int64_t>(pos) + 1;
}

// The common opening of the gate-trigger types: the rule's list item, when it is list-valued,
// present and named by "GateTriggerField", together with "GateTriggerPos" as a number.
static const Elements* findGateTriggerList(const Episode& episode, const Rule& rule,
                                           std::int32_t* pos) {
  if (rule.itemType != FieldType::StringArray) return nullptr;
  const Elements* elements = episode.findList(rule.itemName);
  if (elements == nullptr) return nullptr;
  const std::string* field = episode.findItem("GateTriggerField");
  if ((field == nullptr ? std::string() : *field) != rule.itemName) return nullptr;
  const std::string* text = episode.findItem("GateTriggerPos");
  if (text == nullptr) return nullptr;
  std::optional<std::int32_t> value = parseDecimal(*text);
  if (!value) return nullptr;
  *pos = *value;
  return elements;
}

static void addMissingFieldError(Episode& episode, const std::string& itemName,
                                 const char* message) {
  episode.addError(ErrorEntry::message(itemName, message + itemName));
}

static bool dataItemInList(Episode& episode, const Rule& rule) {
  switch (rule.itemType) {
    case FieldType::String: {
      const std::string* value = episode.findItem(rule.itemName);
      if (value == nullptr) {
        addMissingFieldError(episode, rule.itemName, "Episode does not contain field: ");
        return false;
      }
      return isInList(rule.list, *value);
    }
    case FieldType::StringArray: {
      const Elements* elements = episode.findList(rule.itemName);
      return elements != nullptr && isAnyInRange(*elements, rule);
    }
    case FieldType::None:
      break;
  }
  return false;
}

static bool allDataItemInList(Episode& episode, const Rule& rule) {
  if (rule.itemType != FieldType::StringArray) return dataItemInList(episode, rule);
  const Elements* elements = episode.findList(rule.itemName);
  if (elements != nullptr && isAnyInRange(*elements, rule)) return true;
  const Elements* old = episode.findList(rule.itemName + "Old");
  return old != nullptr && isAnyInRange(*old, rule);
}

static bool dgvpInList(Episode& episode, const Rule& rule) {
  const std::string* dgvp = episode.findItem("DGVP");
  if (dgvp == nullptr) {
    addMissingFieldError(episode, rule.itemName, "Episode does not contain field DGVP ");
    return false;
  }
  return isInList(rule.list, *dgvp);
}

static bool sumListValues(const Episode& episode, const Rule& rule) {
  const Elements* elements = episode.findList(rule.itemName);
  if (elements == nullptr) return false;
  std::int32_t sum = 0;
  std::int64_t position = 0;
  for (const std::string& element : *elements) {
    ++position;
    if (isAfterRange(position, rule)) break;
    if (isBeforeRange(position, rule)) continue;
    if (const std::int32_t* value = valueOf(rule.list, element)) sum = addWrapping(sum, *value);
  }
  return sum >= rule.threshold;
}

static bool sumDistinctValues(const Episode& episode, const Rule& rule) {
  const Elements* elements = episode.findList(rule.itemName);
  if (elements == nullptr) return false;
  std::set<std::reference_wrapper<const std::string>, std::less<std::string>> distinct;
  std::int64_t position = 0;
  for (const std::string& element : *elements) {
    ++position;
    if (isAfterRange(position, rule)) break;
    if (isBeforeRange(position, rule)) continue;
    distinct.insert(element);
  }
  std::int32_t sum = 0;
  for (const std::string& code : distinct) {
    if (const std::int32_t* value = valueOf(rule.list, code)) sum = addWrapping(sum, *value);
  }
  return sum >= rule.threshold;
}

static bool nextDataItemInList(const Episode& episode, const Rule& rule) {
  std::int32_t pos = 0;
  const Elements* elements = findGateTriggerList(episode, rule, &pos);
  if (elements == nullptr) return false;
  const std::int64_t index = firstIndexAfter(pos);
  if (index >= static_cast<std::int64_t>(elements->size())) return false;
  return isInList(rule.list, (*elements)[static_cast<std::size_t>(index)]);
}

bool ReferenceRuleEvaluator::initialise(const ReferenceData& data) {
  supplementaryLists_.clear();
  for (const char* name : {"Approach", "Site"}) {
    const ValueList* list = data.findList(name);
    if (list == nullptr) return false;
    supplementaryLists_.push_back(list);
  }
  return true;
}

bool ReferenceRuleEvaluator::isSupplementaryCode(const std::string& code) const {
  if (code.empty()) return true;
  for (const ValueList* list : supplementaryLists_) {
    if (list->count(code) != 0) return true;
  }
  return false;
}

bool ReferenceRuleEvaluator::evaluateRuleSet(Episode& episode, const RuleSet* rules) const {
  if (rules == nullptr) return false;
  for (const Rule& rule : *rules) {
    if (!evaluateRule(episode, rule)) return false;
  }
  return true;
}

bool ReferenceRuleEvaluator::evaluateRule(Episode& episode, const Rule& rule) const {
  switch (rule.type) {
    case RuleType::DataItemInList:
      return dataItemInList(episode, rule);
    case RuleType::NestedDataItemInList:
      return nestedDataItemInList(episode, rule);
    case RuleType::DGVPInList:
      return dgvpInList(episode, rule);
    case RuleType::NestedDGVPInList:
      return nestedDgvpInList(episode, rule);
    case RuleType::True:
      return true;
    case RuleType::SumListValues:
      return sumListValues(episode, rule);
    case RuleType::SumDistinctValues:
      return sumDistinctValues(episode, rule);
    case RuleType::RelDataItemInList:
      return relDataItemInList(episode, rule);
    case RuleType::AllDataItemInList:
      return allDataItemInList(episode, rule);
    case RuleType::NextDataItemInList:
      return nextDataItemInList(episode, rule);
  }
  return false;
}

// A chain starts at any code of value 1 and grows by supplementary codes whose values (up to
// the threshold) have not been seen in it yet; a repeated value or a main code restarts it.
bool ReferenceRuleEvaluator::nestedDataItemInList(const Episode& episode, const Rule& rule) const {
  const Elements* elements = episode.findList(rule.itemName);
  if (elements == nullptr) return false;
  const std::int32_t threshold = rule.threshold;
  // The count is compared unsigned, so a negative threshold can never be reached.
  const std::uint32_t wantedCount = static_cast<std::uint32_t>(threshold);
  std::set<std::int32_t> values;
  bool isOpen = false;
  std::int64_t position = 0;
  for (const std::string& element : *elements) {
    ++position;
    if (isBeforeRange(position, rule)) continue;
    if (isAfterRange(position, rule)) return false;
    if (isOpen) {
      if (!isSupplementaryCode(element)) {
        values.clear();
        isOpen = false;
      } else if (const std::int32_t* value = valueOf(rule.list, element);
                 value != nullptr && *value <= threshold) {
        if (values.insert(*value).second == false) {
          values.clear();
          isOpen = false;
        }
      }
    }
    if (!isOpen && hasValue(rule.list, element, 1)) {
      values.insert(1);
      isOpen = true;
    }
    if (values.size() >= wantedCount) return true;
  }
  return false;
}

// A chain starts at the dominant procedure with value 1 and continues, through supplementary
// codes only, with values 2, 3, ... in order; it never runs across a second occurrence of the
// dominant procedure.
bool ReferenceRuleEvaluator::nestedDgvpInList(Episode& episode, const Rule& rule) const {
  const std::string* dgvp = episode.findItem("DGVP");
  const Elements* procedures = episode.findList("Procedure");
  if (dgvp == nullptr || procedures == nullptr) {
    addMissingFieldError(episode, rule.itemName, "Episode does not contain field DGVP ");
    return false;
  }
  const std::int32_t threshold = rule.threshold;
  std::int64_t depth = 1;
  bool isDgvpSeen = false;
  std::int64_t position = 0;
  for (const std::string& element : *procedures) {
    ++position;
    if (isBeforeRange(position, rule)) continue;
    if (isAfterRange(position, rule)) return false;
    const bool isDgvp = element == *dgvp;
    if (isDgvp) {
      if (isDgvpSeen) return false;
      isDgvpSeen = true;
    }
    bool isChainStep = false;
    if (depth >= 2) {
      if (!isSupplementaryCode(element)) {
        depth = 1;
      } else {
        if (hasValue(rule.list, element, depth)) ++depth;
        isChainStep = true;
      }
    }
    if (!isChainStep && isDgvp && hasValue(rule.list, element, 1)) depth = 2;
    if (depth > threshold) return true;
  }
  return false;
}

// Walks the supplementary codes right after the gate trigger; the first main code ends it.
bool ReferenceRuleEvaluator::relDataItemInList(const Episode& episode, const Rule& rule) const {
  std::int32_t pos = 0;
  const Elements* elements = findGateTriggerList(episode, rule, &pos);
  if (elements == nullptr) return false;
  for (std::int64_t index = firstIndexAfter(pos);
       index < static_cast<std::int64_t>(elements->size()); ++index) {
    const std::string& element = (*elements)[static_cast<std::size_t>(index)];
    if (!isSupplementaryCode(element)) return false;
    if (isInList(rule.list, element)) return true;
  }
  return false;
}

}  // namespace ktl
