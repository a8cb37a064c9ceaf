// Rule sets listed under what can make their first rule hold, so that the trigger walk visits
// only those that may hold for an episode.
#ifndef DERIVATION_FIRST_RULE_INDEX_H_
#define DERIVATION_FIRST_RULE_INDEX_H_

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "derivation/episode_view.h"
#include "derivation/rule_index.h"

namespace ktl {

// Rule sets listed under what can make their first rule hold, so that those that are
// certainly false without a report for an episode are never visited: a set whose first rule
// is false fails before any later rule could append an error.
class FirstRuleIndex {
 public:
  using Candidates = boost::container::small_vector<std::uint64_t, 64>;

  // sets[i] is item i; index must have finished compiling and must outlive this object.
  void build(const RuleIndex& index, const std::vector<RuleRange>& sets);
  // One bit per item that may hold for the episode of view.
  Candidates candidatesOf(const EpisodeView& view) const;

 private:
  // Items by (slot, list), dense: slots[k] owns the cells [k * lists, (k + 1) * lists), and
  // cell c the items ordinals_[starts[c], starts[c + 1]). For list hits the "slot" is a hit
  // set (see RuleIndex::wholeHitSetOf).
  struct Table {
    std::vector<std::uint16_t> slots;
    std::vector<std::uint16_t> starts;  // empty when the table holds no items
    std::size_t head = 1;               // the items addCell reads at once: 1 or kBlock
  };

  void fill(std::vector<std::pair<std::uint64_t, std::uint32_t>>& pairs, std::uint32_t lists,
            Table& table);
  void markListsWithItems(std::uint32_t lists);
  [[gnu::always_inline]] void addCell(const Table& table, std::size_t cell,
                                      Candidates& candidates) const;

  const RuleIndex* index_ = nullptr;
  // Items that are always candidates (a bitmap), items by (hit set, list) of a list hit or (slot,
  // list) of an item's code, and by slot for an item whose absence the first rule reports.
  std::vector<std::uint64_t> always_;
  Table byListHit_;
  // Per row of byListHit_, the lists whose cells hold items, in words as the view keeps hits.
  std::vector<std::uint64_t> listsWithItems_;
  Table byItemHit_;
  Table byMissingItem_;
  // NestedDGVPInList first rules: by the list in which the dominant procedure has value 1,
  // and all of them for an episode without "DGVP" or "Procedure".
  Table byDgvpChain_;
  Table byChainMissing_;
  // Each cell's items, then kBlock - 1 more (see addCell).
  static constexpr std::size_t kBlock = 4;
  std::vector<std::uint16_t> ordinals_;
  // The size of the tables' cells as measured against kMaxOrdinals (see fill).
  std::size_t layout_ = 0;
};

}  // namespace ktl

#endif  // DERIVATION_FIRST_RULE_INDEX_H_
