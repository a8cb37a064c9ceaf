#include "host/rule_values.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "host/field_catalogue.h"

namespace ktl {

namespace {

// The list a rule reads, by name: the walk's service lines stand in for the episode's own.
class ItemReader {
 public:
  ItemReader(const Episode& episode, const RuleValueContext& context)
      : episode_(episode), context_(context) {}

  const std::vector<std::string>* list(const std::string& name) {
    if (name == knownItemText(KnownItem::ServiceLine)) {
      if (context_.serviceLines == nullptr) return nullptr;
      const std::size_t count = std::min(context_.serviceLineCount, context_.serviceLines->size());
      walkLines_.assign(context_.serviceLines->begin(),
                        context_.serviceLines->begin() + static_cast<std::ptrdiff_t>(count));
      return &walkLines_;
    }
    return episode_.findList(name);
  }
  const std::string* item(const std::string& name) const { return episode_.findItem(name); }

  bool isSupplementary(const std::string& code) const {
    return code.empty() || (context_.approach != nullptr && context_.approach->count(code) > 0) ||
           (context_.site != nullptr && context_.site->count(code) > 0);
  }

 private:
  const Episode& episode_;
  const RuleValueContext& context_;
  std::vector<std::string> walkLines_;
};

const std::int32_t* valueIn(const ValueList* list, const std::string& code) {
  if (list == nullptr) return nullptr;
  auto it = list->find(code);
  return it == list->end() ? nullptr : &it->second;
}

// The zero-based [begin, end) of the rule's positions in a list of count codes.
void positionRange(const Rule& rule, std::size_t count, std::size_t* begin, std::size_t* end) {
  const std::int64_t first = std::max<std::int64_t>(rule.firstPosition, 1);
  const std::int64_t last =
      std::min<std::int64_t>(rule.lastPosition, static_cast<std::int64_t>(count));
  *begin = static_cast<std::size_t>(first - 1);
  *end = last < first ? *begin : static_cast<std::size_t>(last);
}

void writeSingle(JsonWriter& writer, const char* name, const std::string* value,
                 const ValueList* list) {
  writer.Key("Item");
  writer.String(name);
  if (value == nullptr) {
    writer.Key("Missing");
    writer.Bool(true);
    return;
  }
  writer.Key("Value");
  writeText(writer, *value);
  writer.Key("InList");
  const std::int32_t* listed = valueIn(list, *value);
  writer.Bool(listed != nullptr);
  if (listed != nullptr) {
    writer.Key("ListValue");
    writer.Int(*listed);
  }
}

// "Codes": the codes of [begin, end) with their values in list; returns the sum of the
// values, of the distinct codes only when distinct.
std::int64_t writeCodes(JsonWriter& writer, const char* key, const std::vector<std::string>& codes,
                        std::size_t begin, std::size_t end, const ValueList* list,
                        const ItemReader* chain, bool distinct) {
  writeKey(writer, key);
  writer.StartArray();
  std::int64_t sum = 0;
  std::vector<const std::string*> seen;
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& code = codes[i];
    const std::int32_t* value = valueIn(list, code);
    bool isRepeat = false;
    if (value != nullptr) {
      isRepeat = distinct && std::any_of(seen.begin(), seen.end(),
                                         [&](const std::string* s) { return *s == code; });
      if (!isRepeat) {
        seen.push_back(&code);
        sum += *value;
      }
    }
    if (i - begin >= kMostValueCodes) continue;
    writer.StartObject();
    writer.Key("Position");
    writer.Uint64(i + 1);
    writer.Key("Code");
    writeText(writer, code);
    writer.Key("ListValue");
    if (value == nullptr) {
      writer.Null();
    } else {
      writer.Int(*value);
    }
    if (isRepeat) {
      writer.Key("Repeat");
      writer.Bool(true);
    }
    if (chain != nullptr && chain->isSupplementary(code)) {
      writer.Key("Supplementary");
      writer.Bool(true);
    }
    writer.EndObject();
  }
  writer.EndArray();
  if (end - begin > kMostValueCodes) {
    writer.Key("More");
    writer.Uint64(end - begin - kMostValueCodes);
  }
  return sum;
}

// The codes in the rule's positions of list name, or "Missing" when the episode lacks it.
std::int64_t writeRange(JsonWriter& writer, const Rule& rule, ItemReader& reader,
                        const std::string& name, const char* key, bool chain, bool distinct) {
  const std::vector<std::string>* codes = reader.list(name);
  if (codes == nullptr) {
    writeKey(writer, std::string(key) == "Codes" ? "Missing" : "OldMissing");
    writer.Bool(true);
    return 0;
  }
  std::size_t begin = 0;
  std::size_t end = 0;
  positionRange(rule, codes->size(), &begin, &end);
  writer.Key("Count");
  writer.Uint64(codes->size());
  return writeCodes(writer, key, *codes, begin, end, rule.list, chain ? &reader : nullptr,
                    distinct);
}

// The gate trigger's field and position, and the codes after it that the rule reads.
void writeAfterTrigger(JsonWriter& writer, const Rule& rule, ItemReader& reader) {
  const std::string* field = reader.item("GateTriggerField");
  const std::string* position = reader.item("GateTriggerPos");
  writer.Key("TriggerField");
  if (field == nullptr) {
    writer.Null();
  } else {
    writeText(writer, *field);
  }
  writer.Key("TriggerPosition");
  if (position == nullptr) {
    writer.Null();
  } else {
    writeText(writer, *position);
  }
  const std::vector<std::string>* codes = reader.list(rule.itemName);
  if (codes == nullptr || field == nullptr || *field != rule.itemName || position == nullptr) {
    return;
  }
  // As the evaluator reads it: a number, the codes after that zero-based index.
  std::size_t first = 0;
  try {
    const long long value = std::stoll(*position);
    first = value < 0 ? 0 : static_cast<std::size_t>(value) + 1;
  } catch (...) {
    return;
  }
  if (first >= codes->size()) return;
  std::size_t end = first + 1;
  if (rule.type == RuleType::RelDataItemInList) {
    end = first;
    while (end < codes->size() && reader.isSupplementary((*codes)[end])) ++end;
    end = std::min(codes->size(), end + 1);  // and the main code that ends the run
  }
  writeCodes(writer, "Codes", *codes, first, end, rule.list, &reader, false);
}

// Writes the members of "Values" that the rule's type looks at; `isList` says whether the
// rule's item is a list of codes.
void writeValuesOfType(JsonWriter& writer, const Rule& rule, ItemReader& reader, bool isList) {
  switch (rule.type) {
    case RuleType::DataItemInList:
    case RuleType::AllDataItemInList:
      if (isList) {
        writeRange(writer, rule, reader, rule.itemName, "Codes", false, false);
        if (rule.type == RuleType::AllDataItemInList) {
          writeRange(writer, rule, reader, rule.itemName + "Old", "OldCodes", false, false);
        }
      } else {
        writeSingle(writer, rule.itemName.c_str(), reader.item(rule.itemName), rule.list);
      }
      break;
    case RuleType::DGVPInList:
      writeSingle(writer, "DGVP", reader.item("DGVP"), rule.list);
      break;
    case RuleType::SumListValues:
    case RuleType::SumDistinctValues: {
      const std::int64_t sum = writeRange(writer, rule, reader, rule.itemName, "Codes", false,
                                          rule.type == RuleType::SumDistinctValues);
      writer.Key("Sum");
      writer.Int64(sum);
      break;
    }
    case RuleType::NestedDataItemInList:
      writeRange(writer, rule, reader, rule.itemName, "Codes", true, false);
      break;
    case RuleType::NestedDGVPInList: {
      const std::string* dgvp = reader.item("DGVP");
      writer.Key("Dgvp");
      if (dgvp == nullptr) {
        writer.Null();
      } else {
        writeText(writer, *dgvp);
      }
      writeRange(writer, rule, reader, "Procedure", "Codes", true, false);
      break;
    }
    case RuleType::RelDataItemInList:
    case RuleType::NextDataItemInList:
      writeAfterTrigger(writer, rule, reader);
      break;
    case RuleType::True:
      break;
  }
}

}  // namespace

void writeRuleValues(JsonWriter& writer, const Rule& rule, const Episode& episode,
                     const RuleValueContext& context) {
  if (rule.type == RuleType::True) return;
  ItemReader reader(episode, context);
  writer.Key("Values");
  writer.StartObject();
  const FieldType itemType = fieldType(rule.itemName);
  const bool isList = itemType == FieldType::StringArray;
  const bool readsByType =
      rule.type == RuleType::DataItemInList || rule.type == RuleType::AllDataItemInList;
  if (itemType == FieldType::None && readsByType) {
    // These rules never find an item the catalogue does not know.
    writer.Key("UnknownItem");
    writer.Bool(true);
    writer.EndObject();
    return;
  }
  writeValuesOfType(writer, rule, reader, isList);
  writer.EndObject();
}

}  // namespace ktl
