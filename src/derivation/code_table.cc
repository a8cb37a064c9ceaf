#include "derivation/code_table.h"

#include <algorithm>
#include <cstring>

#include "host/records.h"

namespace ktl {

// Eight bytes of the text that, with its size, tell apart any two texts of up to 8 bytes:
// bytes 0-3 and the last four (overlapping when shorter than 8), or for under four bytes the
// first, middle and last. For longer texts, the first eight bytes.
static std::uint64_t keyOf(std::string_view text) {
  const char* p = text.data();
  const std::size_t size = text.size();
  if (size > 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
  }
  if (size >= 4) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + size - 4, 4);
    return head | std::uint64_t{tail} << 32;
  }
  if (size == 0) return 0;
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
}

// The key mixed with the size, and for a longer text every further eight bytes and the tail.
static std::uint64_t hashText(std::string_view text, std::uint64_t key) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = (key ^ (text.size() * kMultiplier)) * kMultiplier;
  if (text.size() > 8) {
    const char* p = text.data() + 8;
    std::size_t left = text.size() - 8;
    for (; left >= 8; p += 8, left -= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      hash = (hash ^ (hash >> 29) ^ word) * kMultiplier;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, left);
    hash = (hash ^ (hash >> 29) ^ tail) * kMultiplier;
  }
  return hash ^ (hash >> 32);
}

// hashText with one more round, for the dictionary. A product's low bits depend only on the
// factors' low bits, and the table takes the low bits: without it, texts that differ only
// after their first bytes, as service lines do ("SL001", "SL002"), crowd into runs of
// neighbouring buckets. The code table's codes differ early and spread without it.
static std::uint64_t mixedHashText(std::string_view text, std::uint64_t key) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = hashText(text, key);
  hash = (hash ^ (hash >> 29)) * kMultiplier;
  return hash ^ (hash >> 32);
}

std::uint32_t CodeDictionary::find(std::string_view text) const {
  if (table_.empty()) return kNoCode;
  const std::uint64_t key = keyOf(text);
  const auto size = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = mixedHashText(text, key) & mask_;; i = (i + 1) & mask_) {
    const Bucket& bucket = table_[i];
    if (bucket.entry == 0) return kNoCode;
    if (bucket.key == key && bucket.size == size &&
        (size <= 8 || texts_[bucket.entry - 1] == text)) {
      return bucket.entry - 1;
    }
  }
}

std::uint32_t CodeDictionary::intern(std::string_view text) {
  const std::uint32_t known = find(text);
  if (known != kNoCode) return known;
  if ((texts_.size() + 1) * 2 > table_.size()) grow();
  texts_.push_back(text);
  place(static_cast<std::uint32_t>(texts_.size() - 1));
  return static_cast<std::uint32_t>(texts_.size() - 1);
}

void CodeDictionary::place(std::uint32_t id) {
  const std::string_view text = texts_[id];
  const std::uint64_t key = keyOf(text);
  std::size_t i = mixedHashText(text, key) & mask_;
  while (table_[i].entry != 0) i = (i + 1) & mask_;
  table_[i] = Bucket{key, id + 1, static_cast<std::uint32_t>(text.size())};
}

void CodeDictionary::grow() {
  const std::size_t size = std::max<std::size_t>(64, table_.size() * 2);
  table_.assign(size, Bucket{});
  mask_ = size - 1;
  for (std::uint32_t id = 0; id < texts_.size(); ++id) place(id);
}

std::size_t CodeTable::probe(std::string_view text, std::uint64_t key) const {
  const auto size = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = hashText(text, key) & mask_;; i = (i + 1) & mask_) {
    const Record& record = records_[i];
    if (record.size == kEmpty) return i;
    if (record.key == key && record.size == size && (size <= 8 || texts_[i] == text)) return i;
  }
}

std::uint32_t CodeTable::find(std::string_view text) const {
  if (records_.empty()) return kNoCode;
  const std::size_t i = probe(text, keyOf(text));
  return records_[i].size == kEmpty ? kNoCode : static_cast<std::uint32_t>(i);
}

CodeFacts& CodeTable::add(std::string_view text) {
  if ((count_ + 1) * 2 > records_.size()) grow();
  const std::uint64_t key = keyOf(text);
  const std::size_t i = probe(text, key);
  Record& record = records_[i];
  if (record.size == kEmpty) {
    record.key = key;
    record.size = static_cast<std::uint32_t>(text.size());
    texts_[i] = text;
    ++count_;
  }
  return record.facts;
}

void CodeTable::grow() {
  std::vector<Record> old = std::move(records_);
  std::vector<std::string_view> oldTexts = std::move(texts_);
  const std::size_t size = std::max<std::size_t>(64, old.size() * 2);
  records_.assign(size, Record{});
  texts_.assign(size, std::string_view());
  mask_ = size - 1;
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (old[k].size == kEmpty) continue;
    const std::size_t i = probe(oldTexts[k], old[k].key);
    records_[i] = old[k];
    texts_[i] = oldTexts[k];
  }
}

std::uint32_t EpisodeCodes::itemCode(KnownItem id) {
  const auto index = static_cast<std::size_t>(id);
  if ((itemsTaken_ & bitOf(id)) == 0) {
    const std::string* value = episode_.findItem(id);
    itemCodes_[index] = value == nullptr ? kNoCode : table_.find(*value);
    itemsTaken_ |= bitOf(id);
  }
  return itemCodes_[index];
}

const std::uint32_t* EpisodeCodes::listCodes(KnownItem id) {
  const auto index = static_cast<std::size_t>(id);
  if ((listsTaken_ & bitOf(id)) == 0) {
    const std::vector<std::string>* list = episode_.findList(id);
    if (list == nullptr) {
      listBegins_[index] = kAbsent;
    } else {
      listBegins_[index] = static_cast<std::uint32_t>(listCodes_.size());
      for (const std::string& element : *list) listCodes_.push_back(table_.find(element));
    }
    listsTaken_ |= bitOf(id);
  }
  return listBegins_[index] == kAbsent ? nullptr : listCodes_.data() + listBegins_[index];
}

void EpisodeCodes::setItemCode(KnownItem id, std::uint32_t code) {
  itemCodes_[static_cast<std::size_t>(id)] = code;
  itemsTaken_ |= bitOf(id);
}

}  // namespace ktl
