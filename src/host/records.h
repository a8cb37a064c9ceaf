// The per-request records: a spell, its episodes, their items and the errors found in them,
// with the fixed catalogue of error messages and section names that the response writer uses.
#ifndef HOST_RECORDS_H_
#define HOST_RECORDS_H_

#include <algorithm>
#include <array>
#include <boost/container/flat_map.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/item_names.h"
#include "util/bits.h"

namespace ktl {

// Catalogue codes that this system produces itself.
constexpr std::int32_t kCodeEmpty = 0;
constexpr std::int32_t kCodeMessage = 1;  // the message is carried in ErrorEntry::text
constexpr std::int32_t kCodeBlank = 2;
constexpr std::int32_t kCodeInvalid = 3;

constexpr std::int32_t kSectionEpisode = 0;
constexpr std::int32_t kSectionSpell = 1;

struct ErrorEntry {
  std::string field;  // the item concerned, or "PLUGIN" for the host interface
  std::string text;   // code 1: the whole message; otherwise the offending value
  std::string index;  // position within a list item in decimal, or ""
  std::int32_t code = kCodeEmpty;
  std::int32_t section = kSectionEpisode;

  // (field, message): code 1, section 0.
  static ErrorEntry message(std::string field, std::string message);
  // (field, value, code, section), no index.
  static ErrorEntry value(std::string field, std::string value, std::int32_t code,
                          std::int32_t section);
  // (field, value, position, code), section 0, index = position in decimal.
  static ErrorEntry positioned(std::string field, std::string value, int position,
                               std::int32_t code);
};

// The catalogue text of an error code; "" for a code outside the catalogue.
const char* errorMessage(std::int32_t code);
// "episode" for 0, "spell" for 1, "" for anything else.
const char* sectionName(std::int32_t section);

// The items of one kind (texts, or lists) of a record, by name. The known names have fixed
// slots with presence bits; any other name goes to a flat map sorted by name, since an episode
// holds few of them. A pointer or reference to a known item stays valid until the item leaves
// the record (erase, clear, or an assignment from a record without it) or the record ends; one
// to another item only until another such item is added.
//
// A known slot holds a constructed value only while its item is present: a new store
// constructs none of them, and a record costs only for the items it holds.
template <typename Value>
class NamedStore {
 public:
  using OtherMap = boost::container::flat_map<std::string, Value, std::less<>>;
  // (name, value) in name order, known and other names merged.
  using value_type = std::pair<const std::string&, const Value&>;
  class const_iterator;
  using iterator = const_iterator;

  // Not defaulted, since a defaulted one would zero the slots of a value-initialised store.
  NamedStore() noexcept {}
  NamedStore(const NamedStore& other);
  // Moves the present values; other keeps its items, their values moved from.
  NamedStore(NamedStore&& other) noexcept;
  NamedStore& operator=(const NamedStore& other);
  NamedStore& operator=(NamedStore&& other) noexcept;
  ~NamedStore() { destroyKnown(); }

  bool has(KnownItem id) const { return (present_ & bitOf(id)) != 0; }
  // find: null when the item is absent.
  const Value* find(KnownItem id) const { return has(id) ? &slot(indexOf(id)) : nullptr; }
  const Value* find(std::string_view name) const;
  // read-or-create: an absent item is inserted empty.
  Value& operator[](KnownItem id) {
    const std::size_t index = indexOf(id);
    if (!has(id)) {
      ::new (static_cast<void*>(&known_[index].value)) Value();
      present_ |= bitOf(id);
    }
    return slot(index);
  }
  Value& operator[](std::string_view name);
  // The item id set to Value(args...): made in place when absent, assigned when present.
  template <typename... Args>
  Value& assign(KnownItem id, Args&&... args) {
    const std::size_t index = indexOf(id);
    if (has(id)) {
      slot(index) = Value(std::forward<Args>(args)...);
    } else {
      ::new (static_cast<void*>(&known_[index].value)) Value(std::forward<Args>(args)...);
      present_ |= bitOf(id);
    }
    return slot(index);
  }

  // As a map's: at throws std::out_of_range for an absent name.
  const Value& at(std::string_view name) const;
  Value& at(std::string_view name) { return const_cast<Value&>(std::as_const(*this).at(name)); }
  std::size_t count(std::string_view name) const { return find(name) == nullptr ? 0 : 1; }
  std::size_t erase(std::string_view name);
  void clear();
  bool empty() const { return present_ == 0 && others_.empty(); }
  std::size_t size() const;
  // Replaces the contents; of entries of one name, the first counts.
  NamedStore& operator=(std::initializer_list<std::pair<std::string, Value>> entries);

  // Calls known(id, value) for every present known item in id order, then other(name, value)
  // for every other item in name order.
  template <typename KnownVisitor, typename OtherVisitor>
  void visit(KnownVisitor&& known, OtherVisitor&& other) const {
    for (std::uint32_t bits = present_; bits != 0; bits &= bits - 1) {
      const auto id = static_cast<KnownItem>(lowestBit(bits));
      known(id, slot(indexOf(id)));
    }
    for (const auto& [name, value] : others_) other(name, value);
  }

  // The items of names outside the known ones; a known name must never be added here.
  OtherMap& others() { return others_; }
  const OtherMap& others() const { return others_; }

  const_iterator begin() const { return const_iterator(this, nextKnown(0), others_.begin()); }
  const_iterator end() const { return const_iterator(this, kKnownItemCount, others_.end()); }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;  // its reference is a pair of references
    using value_type = NamedStore::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    value_type operator*() const {
      if (isKnownNext()) {
        const auto id = static_cast<KnownItem>(known_);
        return {knownItemText(id), store_->slot(known_)};
      }
      return {other_->first, other_->second};
    }
    const_iterator& operator++() {
      if (isKnownNext()) {
        known_ = store_->nextKnown(known_ + 1);
      } else {
        ++other_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& b) const {
      return known_ == b.known_ && other_ == b.other_;
    }
    bool operator!=(const const_iterator& b) const { return !(*this == b); }

   private:
    friend class NamedStore;
    const_iterator(const NamedStore* store, std::size_t known,
                   typename OtherMap::const_iterator other)
        : store_(store), known_(known), other_(other) {}
    bool isKnownNext() const {
      return known_ < kKnownItemCount &&
             (other_ == store_->others_.end() ||
              kKnownItemNames[known_] < std::string_view(other_->first));
    }

    const NamedStore* store_;
    std::size_t known_;  // the next present known slot, or kKnownItemCount
    typename OtherMap::const_iterator other_;
  };

 private:
  static_assert(kKnownItemCount <= 32, "the presence bits are one word");
  static std::size_t indexOf(KnownItem id) {
    assert(id != KnownItem::None);
    return static_cast<std::size_t>(id);
  }
  static std::uint32_t bitAt(std::size_t index) { return std::uint32_t{1} << index; }
  static std::uint32_t bitOf(KnownItem id) { return bitAt(indexOf(id)); }
  // bits must not be 0.
  static std::size_t lowestBit(std::uint32_t bits) {
    return static_cast<std::size_t>(countTrailingZeros(bits));
  }
  // The first present known slot from index on, or kKnownItemCount.
  std::size_t nextKnown(std::size_t index) const {
    const std::uint32_t bits = index >= kKnownItemCount ? 0 : present_ >> index;
    return bits == 0 ? kKnownItemCount : index + lowestBit(bits);
  }

  // Raw storage for one known item's value: the store constructs and destroys value as the
  // presence bits say, so the slot itself does neither.
  union Slot {
    Slot() noexcept {}
    ~Slot() {}
    Value value;
  };

  // The value of a present slot.
  const Value& slot(std::size_t index) const {
    assert((present_ & bitAt(index)) != 0);
    return known_[index].value;
  }
  Value& slot(std::size_t index) {
    assert((present_ & bitAt(index)) != 0);
    return known_[index].value;
  }
  // Ends the value of a present slot, which becomes absent.
  void destroySlot(std::size_t index) noexcept {
    slot(index).~Value();
    present_ &= ~bitAt(index);
  }
  void destroyKnown() noexcept {
    for (std::uint32_t bits = present_; bits != 0; bits &= bits - 1) {
      known_[lowestBit(bits)].value.~Value();
    }
    present_ = 0;
  }
  // This store's known items become those of other, copied from an lvalue and moved from an
  // rvalue (which keeps its presence bits); others_ is left alone. Each bit is set as its
  // value is made, so a copy that throws part way leaves a sound store.
  template <typename Source>
  void assignKnown(Source&& other) {
    using Element = std::conditional_t<std::is_lvalue_reference_v<Source>, const Value&, Value&&>;
    for (std::uint32_t bits = present_ & ~other.present_; bits != 0; bits &= bits - 1) {
      destroySlot(lowestBit(bits));
    }
    for (std::uint32_t bits = other.present_; bits != 0; bits &= bits - 1) {
      const std::size_t index = lowestBit(bits);
      Element value = static_cast<Element>(other.known_[index].value);
      if ((present_ & bitAt(index)) != 0) {
        slot(index) = static_cast<Element>(value);
      } else {
        ::new (static_cast<void*>(&known_[index].value)) Value(static_cast<Element>(value));
        present_ |= bitAt(index);
      }
    }
  }

  std::array<Slot, kKnownItemCount> known_;
  std::uint32_t present_ = 0;
  OtherMap others_;
};

// Delegates, so that a copy that throws part way is destroyed as a whole store.
template <typename Value>
NamedStore<Value>::NamedStore(const NamedStore& other) : NamedStore() {
  assignKnown(other);
  others_ = other.others_;
}

template <typename Value>
NamedStore<Value>& NamedStore<Value>::operator=(const NamedStore& other) {
  if (this == &other) return *this;
  assignKnown(other);
  others_ = other.others_;
  return *this;
}

template <typename Value>
NamedStore<Value>::NamedStore(NamedStore&& other) noexcept : others_(std::move(other.others_)) {
  static_assert(std::is_nothrow_move_constructible_v<Value> &&
                std::is_nothrow_move_constructible_v<OtherMap>);
  assignKnown(std::move(other));
}

template <typename Value>
NamedStore<Value>& NamedStore<Value>::operator=(NamedStore&& other) noexcept {
  static_assert(std::is_nothrow_move_assignable_v<Value> &&
                std::is_nothrow_move_assignable_v<OtherMap>);
  if (this == &other) return *this;
  assignKnown(std::move(other));
  others_ = std::move(other.others_);
  return *this;
}

template <typename Value>
bool operator==(const NamedStore<Value>& a, const NamedStore<Value>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto x, auto y) {
           return x.first == y.first && x.second == y.second;
         });
}
template <typename Value>
bool operator==(const NamedStore<Value>& a, const typename NamedStore<Value>::OtherMap& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto x, auto& y) {
           return x.first == y.first && x.second == y.second;
         });
}
template <typename Value>
bool operator==(const typename NamedStore<Value>::OtherMap& a, const NamedStore<Value>& b) {
  return b == a;
}
template <typename Value>
bool operator!=(const NamedStore<Value>& a, const NamedStore<Value>& b) {
  return !(a == b);
}

using TextStore = NamedStore<std::string>;
using ListStore = NamedStore<std::vector<std::string>>;
extern template class NamedStore<std::string>;
extern template class NamedStore<std::vector<std::string>>;

// The maps of one kind of item by name, as plain values (what a store holds outside its slots).
using ItemMap = TextStore::OtherMap;
using ListItemMap = ListStore::OtherMap;

// One episode, and also the common part of a spell. A plain value type.
class Episode {
 public:
  // Not defaulted, since a value-initialised record (as emplace_back makes) would then be
  // zeroed whole, slots included, before its members are constructed.
  Episode() noexcept {}

  bool valid = false;
  std::vector<ErrorEntry> errors;
  TextStore items;
  ListStore listItems;

  // find: null when the record does not hold the item.
  const std::string* findItem(KnownItem id) const { return items.find(id); }
  const std::string* findItem(std::string_view name) const { return items.find(name); }
  const std::vector<std::string>* findList(KnownItem id) const { return listItems.find(id); }
  const std::vector<std::string>* findList(std::string_view name) const {
    return listItems.find(name);
  }
  // read-or-create: an absent item is inserted empty and stays in the record (see NamedStore
  // on what that does to references held into the same store).
  std::string& item(KnownItem id) { return items[id]; }
  std::string& item(std::string_view name) { return items[name]; }
  std::vector<std::string>& list(KnownItem id) { return listItems[id]; }
  std::vector<std::string>& list(std::string_view name) { return listItems[name]; }

  void setItem(KnownItem id, std::string value) { item(id) = std::move(value); }
  void setItem(std::string_view name, std::string value) { item(name) = std::move(value); }
  void appendToList(KnownItem id, std::string value) { list(id).push_back(std::move(value)); }
  void appendToList(std::string_view name, std::string value) {
    list(name).push_back(std::move(value));
  }
  void addError(ErrorEntry entry) { errors.push_back(std::move(entry)); }
};

// A spell: its own items plus its episodes. Never copied or moved, because outputRecord may
// point at the spell itself or into episodes.
class Spell : public Episode {
 public:
  Spell() = default;
  Spell(const Spell&) = delete;
  Spell& operator=(const Spell&) = delete;

  // The record whose items are written as spell output; null writes none. Episodes are only
  // added while the request is read, so a pointer into episodes stays valid for the call.
  Episode* outputRecord = this;
  std::vector<Episode> episodes;
};

}  // namespace ktl

#endif  // HOST_RECORDS_H_
