#include "derivation/first_rule_index.h"

#include <algorithm>

#include "util/bits.h"

namespace ktl {

static std::uint32_t lowestBit(std::uint64_t bits) {
  return static_cast<std::uint32_t>(countTrailingZeros64(bits));
}

static std::uint64_t gateKey(std::uint16_t slot, std::uint32_t list) {
  return static_cast<std::uint64_t>(slot) << 32 | list;
}

// The most cells a table may hold, and the most items all tables may hold, each item and
// cell start in 16 bits; past them a table's items are always candidates instead.
constexpr std::size_t kMaxRanges = std::size_t{1} << 22;
constexpr std::size_t kMaxOrdinals = 0xFFFF;

// The number of ordinals the sorted pairs' cells take with each cell's items padded to whole
// blocks.
static std::size_t paddedSize(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& pairs,
                              std::size_t block) {
  std::size_t padded = 0;
  for (std::size_t i = 0, begin = 0; i < pairs.size(); ++i) {
    if (i + 1 == pairs.size() || pairs[i + 1].first != pairs[i].first) {
      padded += (i + 1 - begin + block - 1) / block * block;
      begin = i + 1;
    }
  }
  return padded;
}

// Sorts the ((slot, list), item) pairs and turns them into cells over ordinals_.
void FirstRuleIndex::fill(std::vector<std::pair<std::uint64_t, std::uint32_t>>& pairs,
                          std::uint32_t lists, Table& table) {
  if (pairs.empty()) return;
  std::sort(pairs.begin(), pairs.end());
  std::size_t slots = 0;
  std::uint32_t lastItem = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0 || pairs[i].first >> 32 != pairs[i - 1].first >> 32) ++slots;
    lastItem = std::max(lastItem, pairs[i].second);
  }
  if (slots * lists > kMaxRanges || lastItem > kMaxOrdinals ||
      layout_ + kBlock * pairs.size() > kMaxOrdinals) {
    for (const auto& pair : pairs)
      always_[pair.second >> 6] |= std::uint64_t{1} << (pair.second & 63);
    return;
  }
  // A table whose cells hold two items or more on average is measured with its cells padded
  // to whole blocks, and addCell reads a whole block of its cells at once.
  const std::size_t padded = paddedSize(pairs, kBlock);
  const bool isBlocked = padded <= 2 * pairs.size();
  layout_ += isBlocked ? padded : pairs.size();
  table.head = isBlocked ? kBlock : 1;
  // The pairs come in cell order, so each cell's items follow the last cell's.
  table.starts.assign(slots * lists + 1, 0);
  const auto first = static_cast<std::uint16_t>(ordinals_.size());
  std::size_t last = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto slot = static_cast<std::uint16_t>(pairs[i].first >> 32);
    if (table.slots.empty() || table.slots.back() != slot) table.slots.push_back(slot);
    const std::size_t cell =
        (table.slots.size() - 1) * lists + static_cast<std::uint32_t>(pairs[i].first);
    if (i != 0 && cell != last)
      table.starts[last + 1] = static_cast<std::uint16_t>(ordinals_.size());
    last = cell;
    ordinals_.push_back(static_cast<std::uint16_t>(pairs[i].second));
  }
  table.starts[last + 1] = static_cast<std::uint16_t>(ordinals_.size());
  // An empty cell ends where the one before it does.
  table.starts[0] = first;
  for (std::size_t cell = 0; cell + 1 < table.starts.size(); ++cell) {
    table.starts[cell + 1] = std::max(table.starts[cell + 1], table.starts[cell]);
  }
}

void FirstRuleIndex::markListsWithItems(std::uint32_t lists) {
  const std::size_t words = EpisodeView::hitWordsOf(lists);
  listsWithItems_.assign(byListHit_.slots.size() * words, 0);
  for (std::size_t k = 0; k < byListHit_.slots.size(); ++k) {
    for (std::uint32_t list = 0; list < lists; ++list) {
      const std::size_t cell = k * lists + list;
      if (byListHit_.starts[cell + 1] == byListHit_.starts[cell]) continue;
      listsWithItems_[k * words + (list >> 6)] |= std::uint64_t{1} << (list & 63);
    }
  }
}

void FirstRuleIndex::build(const RuleIndex& index, const std::vector<RuleRange>& sets) {
  index_ = &index;
  always_.assign((sets.size() + 63) / 64, 0);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byList;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byItem;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byMissing;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byDgvp;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byChainMissing;
  for (std::uint32_t g = 0; g < sets.size(); ++g) {
    const RuleRange gate = sets[g];
    if (gate.begin == RuleIndex::kNeverRange.begin) continue;
    const CompiledRule* first = gate.begin == gate.end ? nullptr : &index.rules()[gate.begin];
    const RuleFilter filter = first == nullptr ? RuleFilter::None : first->filter;
    switch (filter) {
      case RuleFilter::None:
        always_[g >> 6] |= std::uint64_t{1} << (g & 63);
        break;
      case RuleFilter::DgvpStartsChain:
        // A candidate when "DGVP" or "Procedure" is missing (the rule reports it), or when
        // the dominant procedure starts a chain in the rule's list.
        byChainMissing.emplace_back(0, g);
        if (first->list != kNoList) byDgvp.emplace_back(gateKey(0, first->list), g);
        break;
      case RuleFilter::Never:
        break;
      case RuleFilter::ListHits:
      case RuleFilter::FirstHits:
        // Keyed by hit set rather than slot.
        if (first->list == kNoList) break;
        byList.emplace_back(gateKey(first->hitSet, first->list), g);
        if (first->oldHitSet != kNoSlot) {
          byList.emplace_back(gateKey(first->oldHitSet, first->list), g);
        }
        break;
      case RuleFilter::ItemHits:
        if (first->list != kNoList) byItem.emplace_back(gateKey(first->slot, first->list), g);
        byMissing.emplace_back(gateKey(first->slot, 0), g);
        break;
    }
  }
  const std::uint32_t lists = index.listCount();
  fill(byList, lists, byListHit_);
  markListsWithItems(lists);
  fill(byItem, lists, byItemHit_);
  fill(byDgvp, lists, byDgvpChain_);
  fill(byChainMissing, 1, byChainMissing_);
  // One "list" per slot: its absence.
  fill(byMissing, 1, byMissingItem_);
  // Past the last cell, for addCell's reads of a whole block: item 0, read under a zero mask.
  ordinals_.resize(ordinals_.size() + kBlock - 1, 0);
}

// Inline, so that each loop over cells takes it whole. The head of a cell (its first block, or
// its first item) goes without a branch, each item masked by whether the cell holds it; most
// cells have no more.
inline void FirstRuleIndex::addCell(const Table& table, std::size_t cell,
                                    Candidates& candidates) const {
  const std::uint16_t* it = ordinals_.data() + table.starts[cell];
  const std::size_t count = table.starts[cell + 1] - table.starts[cell];
  if (table.head == kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      candidates[it[i] >> 6] |= std::uint64_t{i < count} << (it[i] & 63);
    }
  } else {
    candidates[it[0] >> 6] |= std::uint64_t{count != 0} << (it[0] & 63);
  }
  for (std::size_t i = table.head; i < count; ++i) {
    candidates[it[i] >> 6] |= std::uint64_t{1} << (it[i] & 63);
  }
}

FirstRuleIndex::Candidates FirstRuleIndex::candidatesOf(const EpisodeView& view) const {
  // Copied as one block (std::copy of words moves memory): the container's own copy goes
  // word by word.
  Candidates candidates(always_.size(), boost::container::default_init);
  std::copy(always_.begin(), always_.end(), candidates.begin());
  const std::uint32_t lists = index_->listCount();
  // Only the hit lists whose cells hold items.
  const std::uint32_t words = view.hitWordCount();
  for (std::size_t k = 0; k < byListHit_.slots.size(); ++k) {
    const std::size_t row = k * lists;
    const std::uint64_t* hits = view.hitWords(byListHit_.slots[k]);
    const std::uint64_t* withItems = &listsWithItems_[k * words];
    for (std::uint32_t w = 0; w < words; ++w) {
      for (std::uint64_t bits = hits[w] & withItems[w]; bits != 0; bits &= bits - 1) {
        addCell(byListHit_, row + w * 64 + lowestBit(bits), candidates);
      }
    }
  }
  const EpisodeView::Slot& dgvp = view.slot(kDgvpSlot);
  const bool isChainPossible = view.hasDgvpAndProcedures();
  for (std::size_t k = 0; k < byMissingItem_.slots.size(); ++k) {
    if (view.slot(byMissingItem_.slots[k]).item == nullptr) {
      addCell(byMissingItem_, k, candidates);
    }
  }
  if (!isChainPossible && !byChainMissing_.starts.empty()) {
    addCell(byChainMissing_, 0, candidates);
  }
  if (isChainPossible && dgvp.itemCode != kNoCode && !byDgvpChain_.slots.empty()) {
    for (const ListValue *it = index_->runBegin(dgvp.itemCode),
                         *end = index_->runEnd(dgvp.itemCode);
         it != end; ++it) {
      if (it->value == 1) addCell(byDgvpChain_, it->list, candidates);
    }
  }
  for (std::size_t k = 0; k < byItemHit_.slots.size(); ++k) {
    const EpisodeView::Slot& item = view.slot(byItemHit_.slots[k]);
    if (item.item == nullptr || item.itemCode == kNoCode) continue;
    const std::size_t row = k * lists;
    for (const ListValue *it = index_->runBegin(item.itemCode),
                         *end = index_->runEnd(item.itemCode);
         it != end; ++it) {
      addCell(byItemHit_, row + it->list, candidates);
    }
  }
  return candidates;
}

}  // namespace ktl
