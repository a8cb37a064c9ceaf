#include "host/records.h"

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

const std::string* Episode::findItem(std::string_view name) const {
  auto it = items.find(name);
  return it == items.end() ? nullptr : &it->second;
}

const std::vector<std::string>* Episode::findList(std::string_view name) const {
  auto it = listItems.find(name);
  return it == listItems.end() ? nullptr : &it->second;
}

// One walk of the tree whether the item is there or not.
std::string& Episode::item(std::string_view name) {
  auto it = items.lower_bound(name);
  if (it == items.end() || it->first != name) {
    it = items.emplace_hint(it, std::string(name), std::string());
  }
  return it->second;
}

std::vector<std::string>& Episode::list(std::string_view name) {
  auto it = listItems.lower_bound(name);
  if (it == listItems.end() || it->first != name) {
    it = listItems.emplace_hint(it, std::string(name), std::vector<std::string>());
  }
  return it->second;
}

}  // namespace ktl
