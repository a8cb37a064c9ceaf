// The spell keys met reading an extract, each with the line it was first met at, held compactly
// for extracts of millions of spells: the keys' bytes one after another in large blocks, and a
// table of where each starts (open addressing), only once the keys stop coming in order.
#ifndef TOOLS_BATCH_SPELL_KEY_SET_H_
#define TOOLS_BATCH_SPELL_KEY_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace ktl {
namespace batch {

class SpellKeySet {
 public:
  // What note() found: whether the key was met before, and then the line it was first met at
  // and whether it had come back already.
  struct Met {
    bool before = false;
    std::uint64_t firstLine = 0;
    bool cameBack = false;
  };

  // Adds a key first met at line that the caller knows is new (it comes after every key added
  // so far in their order, say), which costs no room in the table. Only before the first
  // note().
  void addNew(std::string_view key, std::uint64_t line);
  // Notes key, met at line: adds it when it is new, and otherwise says when it was first met
  // and marks it as come back.
  Met note(std::string_view key, std::uint64_t line);
  // The hash note() files key under, for a caller that hashes keys ahead, elsewhere.
  static std::size_t hashOf(std::string_view key);
  // Asks the processor to fetch the slot a key of this hash is looked for first, so that a
  // note() soon after finds it in the cache. Only a hint: any hash may be given.
  void prefetch(std::size_t hash) const {
#if defined(__GNUC__)
    if (indexed_) __builtin_prefetch(&slots_[slotIndex(hash)]);
#else
    static_cast<void>(hash);
#endif
  }
  std::uint64_t size() const { return count_; }
  // The memory the set holds.
  std::size_t bytes() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };

  // A hash's first slot: its top bits, so that the bits a slot keeps of the hash also give its
  // place in a table twice the size.
  std::size_t slotIndex(std::size_t hash) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(hash) >> shift_);
  }
  std::uint64_t place(std::string_view key, std::uint64_t line);
  std::string_view keyAt(std::uint64_t place, std::uint64_t* line) const;
  void insert(std::uint64_t slot, std::size_t first);
  void resize(std::size_t slots);
  void grow();
  void indexAddedKeys();

  std::vector<Block> blocks_;
  // Each a key's place (block, then offset) + 1 in its low bits, whether it came back, and the
  // high bits of its hash; 0 when empty.
  std::vector<std::uint64_t> slots_;
  unsigned shift_ = 64;  // 64 less the bits of a slot's number
  std::uint64_t count_ = 0;
  bool indexed_ = false;  // the table holds every key
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_SPELL_KEY_SET_H_
