#include "host/records.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ktl {

namespace {

constexpr const char* kErrorCatalogue[] = {
    "",
    "Backwards compatibility",
    "is blank",
    "is invalid",
    "UZ01 - Invalid Primary Diagnosis",
    "UZ02 - Poorly Coded Primary Diagnosis",
    "is not unique in the Spell",
    "Spell exceeds 87 episodes",
    "rises by more than expected in the spell",
    "falls in episodes in the spell",
    "is inconsistent in spell",
    "UZ05 - Invalid procedure for Casemix grouping purposes",
    "UZ06 - Poorly coded procedure for Casemix grouping purposes",
    "UZ14 - Renal (NRD) Error",
    "UZ11 - Neonatal Critical Care Error",
    "UZ21 - CCAC Inappropriate for NCC",
    "UZ13 - ACC grouping error",
    "UZ03 - Diagnosis Conflicts with Age",
    "UZ04 - Diagnosis Conflicts with Anatomical Site",
};
static_assert(sizeof(kErrorCatalogue) / sizeof(kErrorCatalogue[0]) == 19);

constexpr const char* kSectionNames[] = {"episode", "spell"};

}  // namespace

ErrorEntry ErrorEntry::message(std::string field, std::string message) {
  return ErrorEntry{std::move(field), std::move(message), "", kCodeMessage, kSectionEpisode};
}

ErrorEntry ErrorEntry::value(std::string field, std::string value, std::int32_t code,
                             std::int32_t section) {
  return ErrorEntry{std::move(field), std::move(value), "", code, section};
}

ErrorEntry ErrorEntry::positioned(std::string field, std::string value, int position,
                                  std::int32_t code) {
  return ErrorEntry{std::move(field), std::move(value), std::to_string(position), code,
                    kSectionEpisode};
}

const char* errorMessage(std::int32_t code) {
  if (code < 0 || code >= static_cast<std::int32_t>(std::size(kErrorCatalogue))) return "";
  return kErrorCatalogue[code];
}

const char* sectionName(std::int32_t section) {
  if (section < 0 || section >= static_cast<std::int32_t>(std::size(kSectionNames))) return "";
  return kSectionNames[section];
}

template <typename Value>
const Value* NamedStore<Value>::find(std::string_view name) const {
  const KnownItem id = knownItemOf(name);
  if (id != KnownItem::None) return find(id);
  auto it = others_.find(name);
  return it == others_.end() ? nullptr : &it->second;
}

// One walk of the map whether the item is there or not.
template <typename Value>
Value& NamedStore<Value>::operator[](std::string_view name) {
  const KnownItem id = knownItemOf(name);
  if (id != KnownItem::None) return (*this)[id];
  auto it = others_.lower_bound(name);
  if (it == others_.end() || it->first != name) {
    it = others_.emplace_hint(it, std::string(name), Value());
  }
  return it->second;
}

template <typename Value>
const Value& NamedStore<Value>::at(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr) throw std::out_of_range("no item " + std::string(name));
  return *value;
}

template <typename Value>
std::size_t NamedStore<Value>::erase(std::string_view name) {
  const KnownItem id = knownItemOf(name);
  if (id == KnownItem::None) {
    auto it = others_.find(name);
    if (it == others_.end()) return 0;
    others_.erase(it);
    return 1;
  }
  if (!has(id)) return 0;
  destroySlot(indexOf(id));
  return 1;
}

template <typename Value>
void NamedStore<Value>::clear() {
  destroyKnown();
  others_.clear();
}

template <typename Value>
std::size_t NamedStore<Value>::size() const {
  return others_.size() + static_cast<std::size_t>(countSetBits(present_));
}

template <typename Value>
NamedStore<Value>& NamedStore<Value>::operator=(
    std::initializer_list<std::pair<std::string, Value>> entries) {
  clear();
  for (const auto& [name, value] : entries) {
    if (count(name) == 0) (*this)[name] = value;
  }
  return *this;
}

template class NamedStore<std::string>;
template class NamedStore<std::vector<std::string>>;

}  // namespace ktl
