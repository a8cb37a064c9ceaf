#include "batch/spell_key_set.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

namespace ktl {
namespace batch {

// Keys go into blocks of this size, a longer one into a block of its own; a key's place is its
// block's number shifted past the offsets a block has.
constexpr std::size_t kOffsetBits = 20;
constexpr std::size_t kBlockBytes = std::size_t{1} << kOffsetBits;
// A slot: the place + 1 in 40 bits (a million blocks), then the came-back mark, then 23 bits of
// the hash, which spare most reads of keys that only share a slot.
constexpr std::uint64_t kPlaceBits = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kCameBack = std::uint64_t{1} << 40;
constexpr std::uint64_t kHashBits = ~(kPlaceBits | kCameBack);

// A count in 7-bit groups, low first, each but the last with its top bit set.
static std::size_t countBytes(std::uint64_t value) {
  std::size_t bytes = 1;
  for (; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

static char* putCount(char* at, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) *at++ = static_cast<char>((value & 0x7F) | 0x80);
  *at++ = static_cast<char>(value);
  return at;
}

static const char* getCount(const char* at, std::uint64_t* value) {
  *value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    *value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return at;
  }
}

std::size_t SpellKeySet::hashOf(std::string_view key) {
  return std::hash<std::string_view>()(key);
}

// Writes the key and its line (each key: its length, its bytes, the line) and gives its place.
std::uint64_t SpellKeySet::place(std::string_view key, std::uint64_t line) {
  const std::size_t size = countBytes(key.size()) + key.size() + countBytes(line);
  if (blocks_.empty() || blocks_.back().used + size > blocks_.back().size) {
    Block block;
    block.size = std::max(kBlockBytes, size);
    block.bytes.reset(new char[block.size]);
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  const std::uint64_t place = (static_cast<std::uint64_t>(blocks_.size() - 1) << kOffsetBits) |
                              block.used;
  char* at = putCount(block.bytes.get() + block.used, key.size());
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  putCount(at + key.size(), line);
  block.used += size;
  ++count_;
  return place;
}

std::string_view SpellKeySet::keyAt(std::uint64_t place, std::uint64_t* line) const {
  const Block& block = blocks_[static_cast<std::size_t>(place >> kOffsetBits)];
  std::uint64_t size = 0;
  const char* at = getCount(block.bytes.get() + (place & (kBlockBytes - 1)), &size);
  if (line != nullptr) getCount(at + size, line);
  return std::string_view(at, static_cast<std::size_t>(size));
}

void SpellKeySet::addNew(std::string_view key, std::uint64_t line) {
  assert(!indexed_);
  place(key, line);
}

// Puts slot, a key's, in the first empty slot from first.
void SpellKeySet::insert(std::uint64_t slot, std::size_t first) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = first;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = slot;
}

// Empties the table and sizes it to slots, a power of two.
void SpellKeySet::resize(std::size_t slots) {
  slots_.assign(slots, 0);
  shift_ = 64;
  for (std::size_t size = slots; size > 1; size >>= 1) --shift_;
}

static std::uint64_t slotOf(std::uint64_t place, std::size_t hash) {
  return (static_cast<std::uint64_t>(hash) & kHashBits) | (place + 1);
}

// Doubles the table, which is kept at most three quarters full. While the bits of the hash a
// slot keeps reach as far as the larger table's slot numbers, the keys are not read again.
void SpellKeySet::grow() {
  std::vector<std::uint64_t> old;
  old.swap(slots_);
  resize(std::max<std::size_t>(old.size() * 2, 1024));
  const bool kept = (kHashBits >> shift_) >= slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::size_t first = kept ? static_cast<std::size_t>((slot & kHashBits) >> shift_)
                                   : slotIndex(hashOf(keyAt((slot & kPlaceBits) - 1, nullptr)));
    insert(slot, first);
  }
}

void SpellKeySet::indexAddedKeys() {
  indexed_ = true;
  std::size_t size = 1024;
  while (size / 4 * 3 < count_ + 1) size *= 2;
  resize(size);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    for (std::size_t offset = 0; offset < block.used;) {
      const std::uint64_t place = (static_cast<std::uint64_t>(b) << kOffsetBits) | offset;
      std::uint64_t line = 0;
      const std::string_view key = keyAt(place, &line);
      const std::size_t hash = hashOf(key);
      insert(slotOf(place, hash), slotIndex(hash));
      offset = static_cast<std::size_t>(key.data() + key.size() - block.bytes.get()) +
               countBytes(line);
    }
  }
}

SpellKeySet::Met SpellKeySet::note(std::string_view key, std::uint64_t line) {
  if (!indexed_) indexAddedKeys();
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t hash = hashOf(key);
  const std::uint64_t high = static_cast<std::uint64_t>(hash) & kHashBits;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slotIndex(hash);; i = (i + 1) & mask) {
    std::uint64_t& slot = slots_[i];
    if (slot == 0) {
      slot = slotOf(place(key, line), hash);
      return Met();
    }
    Met met;
    if ((slot & kHashBits) == high && keyAt((slot & kPlaceBits) - 1, &met.firstLine) == key) {
      met.before = true;
      met.cameBack = (slot & kCameBack) != 0;
      slot |= kCameBack;
      return met;
    }
  }
}

std::size_t SpellKeySet::bytes() const {
  std::size_t total = slots_.capacity() * sizeof(std::uint64_t);
  for (const Block& block : blocks_) total += block.size;
  return total;
}

}  // namespace batch
}  // namespace ktl
