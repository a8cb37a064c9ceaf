// The codes one mode looks up: a dictionary over every text that validation, the procedure
// hierarchy and the rules compare an episode's codes with, what each of those steps knows of
// a code kept side by side, and per episode the ids of its known items, looked up once.
#ifndef DERIVATION_CODE_TABLE_H_
#define DERIVATION_CODE_TABLE_H_

#include <array>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/item_names.h"

namespace ktl {

class Episode;

inline constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;

// Text to dense id, by open addressing over views of texts that the caller keeps alive.
class CodeDictionary {
 public:
  // The id of text, adding it when new.
  std::uint32_t intern(std::string_view text);
  // kNoCode when text was never interned.
  std::uint32_t find(std::string_view text) const;
  std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }

 private:
  void grow();
  void place(std::uint32_t id);

  // A text of up to 8 bytes is told apart by its key and size alone, without reading it.
  struct Bucket {
    std::uint64_t key = 0;    // see keyOf
    std::uint32_t entry = 0;  // id + 1; 0 is an empty bucket
    std::uint32_t size = 0;
  };

  std::vector<std::string_view> texts_;
  std::vector<Bucket> table_;
  std::size_t mask_ = 0;
};

// What the steps of a mode know of one code, together, so that one look-up of a code reaches
// all of it.
struct CodeFacts {
  std::uint32_t checks = 0;    // the validation checks whose lists hold it, one bit each
  std::int32_t rank = 0;       // its value in "ProcHier", when isRanked
  std::uint32_t runBegin = 0;  // its (list, value) pairs in the rule index
  std::uint32_t runEnd = 0;
  bool isRanked = false;
  bool isSupplementary = false;  // the empty code, or a code of "Approach" or "Site"
};

// The codes of one mode's reference tables, each with its facts in the same place as its
// key, so that finding a code brings its facts along. Filled while the mode prepares,
// read-only afterwards; the texts stay in the store, which must outlive the table.
class CodeTable {
 public:
  // The facts of text, adding it when new. Adding may move every code: the ids that find
  // gives are only for after the last add.
  CodeFacts& add(std::string_view text);
  // kNoCode when text was never added.
  std::uint32_t find(std::string_view text) const;
  const CodeFacts& facts(std::uint32_t id) const { return records_[id].facts; }
  CodeFacts& facts(std::uint32_t id) { return records_[id].facts; }
  // One more than the largest id.
  std::uint32_t idLimit() const { return static_cast<std::uint32_t>(records_.size()); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // the size of an unused record

  // A code's key and size (see CodeDictionary) and its facts, in half a cache line.
  struct alignas(32) Record {
    std::uint64_t key = 0;
    std::uint32_t size = kEmpty;
    CodeFacts facts;
  };
  static_assert(sizeof(Record) == 32, "two records to a cache line");

  void grow();
  // The record of text or, when absent, the unused one where it belongs.
  std::size_t probe(std::string_view text, std::uint64_t key) const;

  std::vector<Record> records_;
  std::vector<std::string_view> texts_;  // per record; read only for texts over 8 bytes
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

// The code ids of an episode's known items, each taken from the table the first time a step
// asks for it. Refers into the episode: a step that changes a known item afterwards must say
// so (setItemCode, forget).
class EpisodeCodes {
 public:
  EpisodeCodes(const CodeTable& table, const Episode& episode) : table_(table), episode_(episode) {}

  // The id of the single-valued item id; kNoCode when it is absent or not in the table.
  std::uint32_t itemCode(KnownItem id);
  // The ids of the list item id's elements, in order, one per element; null when the list
  // is absent. Valid until the next call.
  const std::uint32_t* listCodes(KnownItem id);
  // The item id now holds the text of code.
  void setItemCode(KnownItem id, std::uint32_t code);
  // The item or list id was created or changed: its ids are taken again when next asked for.
  void forget(KnownItem id) {
    itemsTaken_ &= ~bitOf(id);
    listsTaken_ &= ~bitOf(id);
  }

 private:
  static std::uint32_t bitOf(KnownItem id) {
    return std::uint32_t{1} << static_cast<std::size_t>(id);
  }

  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  const CodeTable& table_;
  const Episode& episode_;
  std::uint32_t itemsTaken_ = 0;  // bits by KnownItem
  std::uint32_t listsTaken_ = 0;
  std::array<std::uint32_t, kKnownItemCount> itemCodes_;
  // Per taken list, where its ids start in listCodes_, or kAbsent.
  std::array<std::uint32_t, kKnownItemCount> listBegins_;
  boost::container::small_vector<std::uint32_t, 48> listCodes_;
};

}  // namespace ktl

#endif  // DERIVATION_CODE_TABLE_H_
